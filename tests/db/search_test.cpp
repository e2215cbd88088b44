#include "fixture.h"

namespace bv::testing {
namespace {

TEST(FtsText, CjkSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"你好", "你 好"},
      {"东京Tower 2024", "东 京 Tower 2024"},
      {"a你b", "a 你 b"},
      {"a\t\n   b", "a b"},
      {"你 好", "你 好"},
      {"", ""},
      {"  \u3000 ", ""},
      {"\u3400\u4dbf\uf900", "\u3400 \u4dbf \uf900"},
      {"かなカナ한글", "かなカナ한글"},         // kana and Hangul are not spaced
      {"々\U00020000x", "々\U00020000x"},        // iteration mark, Extension B
      {" 中\u00a0文 ", "中 文"},
  };
  for (auto& c : cases) EXPECT_EQ(schema::cjk_space(c.in), c.want) << c.in;
}

TEST(FtsText, MatchQueryQuotesEveryToken) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      {"", std::nullopt},
      {"  \t ", std::nullopt},
      {"、。", std::nullopt},
      {"---", std::nullopt},
      {"hello, world", R"("hello" AND "world")"},
      {"foo-bar_baz", R"("foo" AND "bar_baz")"},
      {"NOT", R"("NOT")"},
      {"word*", R"("word")"},
      {"a OR b", R"("a" AND "OR" AND "b")"},
      {"col:x ^y +z (w) NEAR(a b)", R"("col" AND "x" AND "y" AND "z" AND "w" AND "NEAR" AND "a" AND "b")"},
      {"\"\"\"", std::nullopt},
      {"中文", R"("中" AND "文")"},
      {"x“y”", "\"x“y”\""},
      {"$5 a\x7f" "b", "\"$5\" AND \"a\x7f" "b\""},
      {"《标题》（注）！", R"("标" AND "题" AND "注")"},
      {"a·b…c", R"("a" AND "b" AND "c")"},
      {"x x", R"("x" AND "x")"},
  };
  for (auto& c : cases) EXPECT_EQ(schema::build_fts_match_query(c.in), c.want) << c.in;
  EXPECT_EQ(schema::fts_quote_phrase("a\"b"), "\"a\"\"b\"");
}

TEST(FtsText, SingleCjkQuery) {
  struct Case {
    std::string in;
    bool want;
  } cases[] = {{"中", true},   {" 中\n", true}, {"\u3000中\u3000", true}, {"中文", false}, {"か", false},
               {"한", false},  {"\U00020000", false}, {"a", false},  {"", false},       {" ", false}};
  for (auto& c : cases) EXPECT_EQ(schema::is_single_cjk_query(c.in), c.want) << c.in;
}

class SearchTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    std::vector<MessageRow> rows = {
        msg("han-far", "c1", 10, "我今天去了图书馆，然后回家"),    // 我 ... 家 far apart
        msg("han-one", "c1", 11, "我在这里"),
        msg("kana", "c2", 12, "ひらがなのテキスト"),
        msg("hangul", "c2", 13, "안녕하세요 세계"),
        msg("latin", "c3", 14, "Hello, World! Café au lait"),
        msg("not", "c3", 15, "do not panic"),
        msg("words", "c3", 16, "wordsmith and sword"),
        msg("word", "c3", 20, "one word"),
        msg("emoji", "c3", 17, "party 🎉 time"),
        msg("foreign", "c3", 18, "我 家 hello", "acc2"),
    };
    MessageRow deleted = msg("deleted", "c4", 19, "hello again");
    deleted.deleted_at = 1;
    deleted.revoked = 1;
    rows.push_back(deleted);
    ASSERT_EQ(*db_->upsert_messages(rows), rows.size());
  }
  std::vector<std::string> ids(const std::string& q, uint64_t limit = 100, const std::string& acc = "acc") {
    auto r = db_->search(acc, q, limit);
    EXPECT_TRUE(r.ok()) << q << ": " << (r.ok() ? "" : r.error().chain());
    std::vector<std::string> out;
    if (r.ok())
      for (auto& h : *r) out.push_back(h.message_id);
    return out;
  }
};

TEST_F(SearchTest, CasesByScript) {
  using V = std::vector<std::string>;
  struct Case {
    std::string q;
    V want;  // newest (highest seq) first
  } cases[] = {
      {"我家", V{"han-far"}},                 // both ideographs, far apart
      {"我", V{"han-one", "han-far"}},
      {"图书", V{"han-far"}},
      {"ひらがなのテキスト", V{"kana"}},      // a kana run is one token
      {"ひらがな", V{}},                      // part of it finds nothing
      {"안녕하세요", V{"hangul"}},
      {"안녕", V{}},
      {"hello", V{"deleted", "latin"}},       // deleted and revoked are found
      {"HELLO world", V{"latin"}},
      {"cafe", V{"latin"}},                   // diacritics folded
      {"NOT", V{"not"}},
      {"word*", V{"word"}},                   // the whole word only, no prefix search
      {"sword", V{"words"}},
      {"party", V{"emoji"}},
      {"🎉", V{}},                            // the tokenizer keeps no emoji: an empty phrase
      {"party 🎉", V{}},                      //   matches nothing, as every token is required
      {"\"hello\" OR \"x\"", V{}},            // OR is a word here
      {"hello\"", V{"deleted", "latin"}},
      {"", V{}},
      {" 、。 ", V{}},
      {"---", V{}},
  };
  for (auto& c : cases) EXPECT_EQ(ids(c.q), c.want) << c.q;
  EXPECT_EQ(ids("hello", 100, "acc2"), V{"foreign"});
  EXPECT_EQ(ids("hello", 0), V{});
}

TEST_F(SearchTest, HitCarriesStoredContent) {
  auto r = *db_->search("acc", "cafe", 10);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (SearchHit{"latin", "acc", "c3", "Hello, World! Café au lait", 14, 1700000000014}));
}

TEST_F(SearchTest, OperatorsAndQuotesNeverReachFts5AsSyntax) {
  const char* hostile[] = {
      "\"", "\"\"", "*", "^", ":", "(", ")", "()", "NEAR(", "a:b", "prepared:hello", "{a b}",
      "AND", "OR OR", "NOT NOT", "+", "-hello", "hello -", "'", "\\", "\"unterminated", "a\"b\"c",
      "NEAR(hello world, 2)", "message_id:*", "\x01\x02", "\xff\xfe", "hello\0x",
  };
  for (const char* q : hostile) {
    auto r = db_->search("acc", q, 10);
    EXPECT_TRUE(r.ok()) << q << ": " << (r.ok() ? "" : r.error().chain());
  }
}

TEST_F(SearchTest, SingleIdeographCapsTheLimitAtFifty) {
  std::vector<MessageRow> rows;
  for (int i = 0; i < 120; ++i) rows.push_back(msg("x" + std::to_string(i), "c9", 100 + i, "字 a 한 か"));
  ASSERT_EQ(*db_->upsert_messages(rows), 120u);
  EXPECT_EQ(ids("字", 200).size(), 50u);
  EXPECT_EQ(ids(" 字 ", 10).size(), 10u);
  EXPECT_EQ(ids("a", 200).size(), 120u);
  EXPECT_EQ(ids("한", 200).size(), 120u);
  EXPECT_EQ(ids("か", 200).size(), 120u);
  EXPECT_EQ(ids("字a", 200).size(), 120u);
  EXPECT_EQ(ids("a", UINT64_MAX).size(), 120u);
}

TEST_F(SearchTest, HugeQueriesAnswerWithoutCrashing) {
  std::string many_words;
  for (int i = 0; i < 20000; ++i) many_words += "w" + std::to_string(i) + " ";
  auto r = db_->search("acc", many_words, 10);
  if (r.ok()) {
    EXPECT_TRUE(r->empty());
  }
  std::string one_long(1 << 20, 'a');
  r = db_->search("acc", one_long, 10);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  std::string han;
  for (int i = 0; i < 5000; ++i) han += "中";
  r = db_->search("acc", han, 10);
  if (r.ok()) {
    EXPECT_TRUE(r->empty());
  }
  // The store still answers.
  EXPECT_EQ(ids("hello").size(), 2u);
}

}  // namespace
}  // namespace bv::testing
