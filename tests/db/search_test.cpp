#include "fixture.h"

#include <set>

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
      {"かなカナ한글", "かなカナ한글"},    // kana and Hangul are not spaced
      {"々\U00020000x", "々\U00020000x"},  // iteration mark, Extension B
      {" 中\u00a0文 ", "中 文"},
  };
  for (auto& c : cases) EXPECT_EQ(db::schema::cjk_space(c.in), c.want) << c.in;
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
      {"$5 a\x7f"
       "b",
       "\"$5\" AND \"a\x7f"
       "b\""},
      {"《标题》（注）！", R"("标" AND "题" AND "注")"},
      {"a·b…c", R"("a" AND "b" AND "c")"},
      {"x x", R"("x" AND "x")"},
  };
  for (auto& c : cases) EXPECT_EQ(db::schema::build_fts_match_query(c.in), c.want) << c.in;
  EXPECT_EQ(db::schema::fts_quote_phrase("a\"b"), "\"a\"\"b\"");
}

TEST(FtsText, SingleCjkQuery) {
  struct Case {
    std::string in;
    bool want;
  } cases[] = {{"中", true},  {" 中\n", true}, {"\u3000中\u3000", true}, {"中文", false},
               {"か", false}, {"한", false},   {"\U00020000", false},    {"a", false},
               {"", false},   {" ", false}};
  for (auto& c : cases) EXPECT_EQ(db::schema::is_single_cjk_query(c.in), c.want) << c.in;
}

class SearchTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    std::vector<db::MessageRow> rows = {
        msg("han-far", "c1", 10, "我今天去了图书馆，然后回家"),  // 我 ... 家 far apart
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
    db::MessageRow deleted = msg("deleted", "c4", 19, "hello again");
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
      {"我家", V{"han-far"}},  // both ideographs, far apart
      {"我", V{"han-one", "han-far"}},
      {"图书", V{"han-far"}},
      {"ひらがなのテキスト", V{"kana"}},  // a kana run is one token
      {"ひらがな", V{}},                  // part of it finds nothing
      {"안녕하세요", V{"hangul"}},
      {"안녕", V{}},
      {"hello", V{"deleted", "latin"}},  // deleted and revoked are found
      {"HELLO world", V{"latin"}},
      {"cafe", V{"latin"}},  // diacritics folded
      {"NOT", V{"not"}},
      {"word*", V{"word"}},  // the whole word only, no prefix search
      {"sword", V{"words"}},
      {"party", V{"emoji"}},
      {"🎉", V{}},                   // the tokenizer keeps no emoji: an empty phrase
      {"party 🎉", V{}},             //   matches nothing, as every token is required
      {"\"hello\" OR \"x\"", V{}},  // OR is a word here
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
  EXPECT_EQ(r[0], (db::SearchHit{"latin", "acc", "c3", "Hello, World! Café au lait", 14, 1700000000014}));
}

TEST_F(SearchTest, OperatorsAndQuotesNeverReachFts5AsSyntax) {
  const char* hostile[] = {
      "\"",
      "\"\"",
      "*",
      "^",
      ":",
      "(",
      ")",
      "()",
      "NEAR(",
      "a:b",
      "prepared:hello",
      "{a b}",
      "AND",
      "OR OR",
      "NOT NOT",
      "+",
      "-hello",
      "hello -",
      "'",
      "\\",
      "\"unterminated",
      "a\"b\"c",
      "NEAR(hello world, 2)",
      "message_id:*",
      "\x01\x02",
      "\xff\xfe",
      "hello\0x",
  };
  for (const char* q : hostile) {
    auto r = db_->search("acc", q, 10);
    EXPECT_TRUE(r.ok()) << q << ": " << (r.ok() ? "" : r.error().chain());
  }
}

TEST_F(SearchTest, SingleIdeographCapsTheLimitAtFifty) {
  std::vector<db::MessageRow> rows;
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

// Full-text rows outside the ordered range (an older build's rows, a band
// without a free slot) may appear at any time, also from another
// connection: every search looks for them afresh and merges their matches
// in seq order.
// A query of several tokens gives its matches in the order of a one-token
// query over the same rows, newest seq first and rows of one seq in one
// order, whether its matches fit in the limit or not, and whether they are
// few enough to be gathered walking forward (schema::kFtsFewMatches, rows
// of another account counted) or not.
TEST_F(SearchTest, SeveralTokensComeInTheOrderOfOne) {
  using V = std::vector<std::string>;
  const size_t few = db::schema::kFtsFewMatches;
  size_t made = 0;
  for (size_t total : {size_t{9}, few, few + 1}) {
    std::vector<db::MessageRow> rows;
    for (; made < total; ++made) {
      const int i = static_cast<int>(made);
      rows.push_back(msg("t" + std::to_string(i), "c" + std::to_string(5 + i % 3), 30 + i / 3, "tango foxtrot",
                         i % 4 == 3 ? "other" : "acc"));
    }
    ASSERT_EQ(*db_->upsert_messages(rows), rows.size());
    const V one = ids("foxtrot", 100000);
    const size_t mine = total - total / 4;
    ASSERT_EQ(one.size(), mine);
    for (uint64_t limit : {size_t{1}, size_t{4}, size_t{50}, mine - 1, mine, mine + 1, size_t{100000}}) {
      const V want(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(limit, mine)));
      EXPECT_EQ(ids("tango foxtrot", limit), want) << total << " " << limit;
      EXPECT_EQ(ids("foxtrot", limit), want) << total << " " << limit;
    }
    EXPECT_EQ(ids("tango foxtrot", 0), V{});
  }
}

TEST_F(SearchTest, RowsPlacedOutsideTheOrderedRangeLaterAreFound) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ids("hello"), (V{"deleted", "latin"}));  // the statements are now prepared on the connection
  ASSERT_EQ(*db_->upsert_messages({msg("low", "c5", 1, "hello low"), msg("high", "c5", 30, "hello high")}), 2u);
  {
    auto c = raw_connection(dir_.path(), *vault_);
    // Below the range and above it, as rows of other placements lie.
    ASSERT_TRUE(
        c.exec("DELETE FROM message_fts WHERE message_id IN ('low', 'high');"
               "INSERT INTO message_fts(rowid, prepared, message_id, account_id) VALUES (7, 'hello low', 'low', 'acc');"
               "INSERT INTO message_fts(rowid, prepared, message_id, account_id) VALUES (" +
               std::to_string(db::schema::kFtsOrderedEnd + 3) + ", 'hello high', 'high', 'acc');")
            .ok());
  }
  EXPECT_EQ(ids("hello"), (V{"high", "deleted", "latin", "low"}));
  EXPECT_EQ(ids("hello", 2), (V{"high", "deleted"}));
  {
    auto c = raw_connection(dir_.path(), *vault_);
    ASSERT_TRUE(c.exec("DELETE FROM message_fts WHERE message_id IN ('low', 'high')").ok());
  }
  EXPECT_EQ(ids("hello"), (V{"deleted", "latin"}));
}

}  // namespace
}  // namespace bv::testing

namespace bv::testing {
namespace {

// A store of a few thousand messages in many conversations, seq counted per
// conversation (so many rows share a seq), with common and rare words and
// ideographs, seqs outside the ordered range, updates that move rows, and
// deleted rows. Search, the message count and the earliest times must be
// what the plain statements over `message` give on the same store.
class SameAsPlainTest : public StoreTest {
 protected:
  void fill() {
    std::mt19937_64 rng(7);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    const char* common[] = {"the", "中", "国", "的"};
    const char* rare[] = {"zebra", "quartz", "龍", "鳳", "xylophone"};
    const char* filler[] = {"and", "cat", "dog", "人", "大", "hello", "world", "data"};
    std::vector<db::MessageRow> all;
    for (int i = 0; i < 3000; ++i) {
      const std::string conv = "c" + std::to_string(pick(60));
      std::string text;
      for (int w = 0, n = 2 + pick(6); w < n; ++w) {
        text += pick(2) ? common[pick(4)] : filler[pick(8)];
        text += ' ';
      }
      if (pick(40) == 0) text += rare[pick(5)];
      const std::string account = pick(5) == 0 ? "other" : "acc";
      db::MessageRow m = msg("m" + std::to_string(i), conv, 1 + pick(150), text, account);
      m.created_at = 1700000000000 + pick(1'000'000);
      all.push_back(m);
    }
    // Seqs outside the ordered range, and ties at the top.
    for (int64_t seq :
         {int64_t{0}, int64_t{-5}, db::schema::kFtsSeqEnd, INT64_MAX, INT64_MAX, db::schema::kFtsSeqMin - 1})
      all.push_back(msg("edge" + std::to_string(all.size()), "c-edge", seq, "the edge 中国 zebra"));
    std::shuffle(all.begin(), all.end(), rng);
    for (size_t at = 0; at < all.size(); at += 250) {
      std::vector<db::MessageRow> batch(all.begin() + static_cast<long>(at),
                                        all.begin() + static_cast<long>(std::min(all.size(), at + 250)));
      ASSERT_EQ(*db_->upsert_messages(batch), batch.size());
      // Half-way, the rows are spread over the three index parts (each
      // then holds rows of every conversation, of equal seqs too); later
      // rows and the updates below stay recent or move rows of any part.
      if (at == 1500) {
        auto c = raw_connection(dir_.path(), *vault_);
        ASSERT_TRUE(c.exec("UPDATE message SET settled = rowid % 3").ok());
      }
    }
    // Updates: new seqs (rows move), deletions, earlier and later created_at.
    std::vector<db::MessageRow> updates;
    for (int i = 0; i < 300; ++i) {
      db::MessageRow m = all[static_cast<size_t>(pick(static_cast<int>(all.size())))];
      if (m.conversation_id == "c-edge") continue;
      m.seq += pick(3);
      if (pick(3) == 0) m.deleted_at = 1;
      m.created_at += pick(2) ? 5000 : -5000;
      if (pick(4) == 0) m.content = "the renewed quartz";
      updates.push_back(m);
    }
    ASSERT_TRUE(db_->upsert_messages(updates).ok());
  }

  struct Plain {
    std::string id;
    int64_t seq;
    db::SearchHit hit;
  };

  void expect_search_as_plain(db::Connection& c, const std::string& account, const std::string& q, uint64_t limit) {
    auto got = db_->search(account, q, limit);
    ASSERT_TRUE(got.ok()) << got.error().chain();
    auto expr = db::schema::build_fts_match_query(q);
    ASSERT_TRUE(expr);
    auto st = db::Stmt::prepare(c,
                                "SELECT m.id, m.account_id, m.conversation_id, m.content, m.seq, m.created_at"
                                " FROM message_fts f JOIN message m ON m.id = f.message_id"
                                " WHERE message_fts MATCH ?1 AND f.account_id = ?2 ORDER BY m.seq DESC");
    ASSERT_TRUE(st.ok());
    st->bind(1, *expr).bind(2, account);
    std::vector<db::SearchHit> plain;
    while (*st->step())
      plain.push_back({*st->text(0), *st->text(1), *st->text(2), *st->text(3), *st->i64(4), *st->i64(5)});
    if (db::schema::is_single_cjk_query(q)) limit = std::min<uint64_t>(limit, 50);
    ASSERT_EQ(got->size(), std::min<size_t>(plain.size(), limit)) << q;
    // The same seqs in the same order; rows of equal seq may come in any
    // order, so each hit must be one of the plain rows of its seq, once.
    std::multiset<std::string> left;
    for (const auto& h : plain) left.insert(h.message_id + "\x1f" + std::to_string(h.seq));
    for (size_t i = 0; i < got->size(); ++i) {
      const db::SearchHit& h = (*got)[i];
      EXPECT_EQ(h.seq, plain[i].seq) << q << " at " << i;
      auto it = left.find(h.message_id + "\x1f" + std::to_string(h.seq));
      ASSERT_NE(it, left.end()) << q << ": " << h.message_id;
      left.erase(it);
      auto same = std::find_if(plain.begin(), plain.end(),
                               [&](const db::SearchHit& p) { return p.message_id == h.message_id; });
      EXPECT_EQ(h, *same);
    }
  }

  void expect_all_as_plain() {
    auto c = raw_connection(dir_.path(), *vault_);
    for (const char* q :
         {"the", "中国", "的", "中", "zebra", "龍", "quartz", "the zebra", "renewed", "edge", "nothing"})
      for (uint64_t limit : {1, 50, 200, 100000})
        for (const char* account : {"acc", "other"}) expect_search_as_plain(c, account, q, limit);
    for (const char* account : {"acc", "other", "nobody"}) {
      EXPECT_EQ(*db_->count_messages(account),
                scalar(c, std::string("SELECT count(*) FROM message WHERE account_id = '") + account +
                              "' AND deleted_at IS NULL"));
      auto got = *db_->earliest_created_by_conv(account);
      std::sort(got.begin(), got.end());
      auto st = db::Stmt::prepare(c,
                                  "SELECT conversation_id, MIN(created_at) FROM message WHERE account_id = ?1 "
                                  "GROUP BY conversation_id ORDER BY conversation_id");
      st->bind(1, account);
      std::vector<std::pair<std::string, int64_t>> plain;
      while (*st->step()) plain.emplace_back(*st->text(0), *st->i64(1));
      EXPECT_EQ(got, plain) << account;
    }
    // The reads of one conversation: the same rows in the same order (equal
    // seqs by rowid, as one index over the conversation gives them).
    auto plain_ids = [&](const std::string& account, const std::string& conv, std::optional<int64_t> before,
                         int64_t limit) {
      auto st =
          db::Stmt::prepare(c, std::string("SELECT id FROM message WHERE account_id = ?1 AND conversation_id = ?2") +
                                   (before ? " AND seq < ?4" : "") + " ORDER BY seq DESC, rowid LIMIT ?3");
      st->bind(1, account).bind(2, conv).bind(3, limit);
      if (before) st->bind(4, *before);
      std::vector<std::string> out;
      while (*st->step()) out.push_back(*st->text(0));
      std::reverse(out.begin(), out.end());
      return out;
    };
    auto got_ids = [](const Result<std::vector<db::MessageRow>>& rows) {
      std::vector<std::string> out;
      for (const auto& m : *rows) out.push_back(m.id);
      return out;
    };
    std::vector<std::string> convs = {"c-edge", "none"};
    for (int i = 0; i < 60; ++i) convs.push_back("c" + std::to_string(i));
    for (const char* account : {"acc", "other"}) {
      for (const auto& conv : convs) {
        EXPECT_EQ(*db_->max_seq_in_conv(account, conv),
                  scalar(c, "SELECT COALESCE(MAX(seq), 0) FROM message WHERE account_id = '" + std::string(account) +
                                "' AND conversation_id = '" + conv + "'"));
        for (int64_t limit : {1, 7, 1000}) {
          EXPECT_EQ(got_ids(db_->recent_messages(account, conv, limit)), plain_ids(account, conv, std::nullopt, limit))
              << account << " " << conv << " " << limit;
          for (int64_t before : {int64_t{2}, int64_t{75}, INT64_MAX})
            EXPECT_EQ(got_ids(db_->messages_before(account, conv, before, limit)),
                      plain_ids(account, conv, before, limit))
                << account << " " << conv << " " << limit << " before " << before;
        }
      }
    }
  }
};

TEST_F(SameAsPlainTest, SearchCountAndEarliest) {
  fill();
  expect_all_as_plain();
  // A full-text rowid taken by a row of another build moves the new row to
  // the next free slot of its band.
  {
    auto c = raw_connection(dir_.path(), *vault_);
    const int64_t next = scalar(c, "SELECT max(rowid) + 1 FROM message");
    const int64_t taken = *db::schema::fts_rowid_base(151) + (next & (db::schema::kFtsSlots - 1));
    ASSERT_TRUE(c.exec("INSERT INTO message_fts(rowid, prepared, message_id, account_id) VALUES (" +
                       std::to_string(taken) + ", 'zebra', 'gone', 'acc')")
                    .ok());
  }
  ASSERT_EQ(*db_->upsert_messages({msg("late", "c1", 151, "the zebra")}), 1u);
  expect_all_as_plain();
  // Clearing empties the counts too.
  ASSERT_TRUE(db_->clear_all_archive().ok());
  EXPECT_EQ(*db_->count_messages("acc"), 0);
  EXPECT_TRUE(db_->earliest_created_by_conv("acc")->empty());
}

// Turns the store back into what version 4 left: two parts of the
// conversation index, settled (`settled` 1) and recent (0). The summary
// triggers stay: the walk over three parts gives the same answers there.
void downgrade_to_version4(db::Connection& c) {
  ASSERT_TRUE(c.exec(R"sql(
    UPDATE message SET settled = 1 WHERE settled = 2;
    DROP INDEX idx_msg_conv_middle; DROP INDEX idx_msg_conv;
    CREATE INDEX idx_msg_conv ON message(account_id, conversation_id, seq DESC) WHERE settled;
    PRAGMA user_version = 4;)sql")
                  .ok());
}

// Turns the store back into what version 3 left: one index over the rows of
// a conversation, and the summary triggers that walk it.
void downgrade_to_version3(db::Connection& c) {
  downgrade_to_version4(c);
  ASSERT_TRUE(c.exec(R"sql(
    DROP INDEX idx_msg_conv_recent; DROP INDEX idx_msg_conv;
    CREATE INDEX idx_msg_conv ON message(account_id, conversation_id, seq DESC);
    DROP TRIGGER message_summary_update; DROP TRIGGER message_summary_delete;
    ALTER TABLE message DROP COLUMN settled;
    CREATE TRIGGER message_summary_update AFTER UPDATE OF account_id, conversation_id, created_at, deleted_at
    ON message BEGIN
      UPDATE conversation_summary SET live = live - (OLD.deleted_at IS NULL)
      WHERE account_id = OLD.account_id AND conversation_id = OLD.conversation_id;
      INSERT INTO conversation_summary (account_id, conversation_id, live, earliest_created_at)
      VALUES (NEW.account_id, NEW.conversation_id, NEW.deleted_at IS NULL, NEW.created_at)
      ON CONFLICT (account_id, conversation_id) DO UPDATE SET live = live + excluded.live,
        earliest_created_at = MIN(earliest_created_at, excluded.earliest_created_at);
      UPDATE conversation_summary SET earliest_created_at = (
        SELECT MIN(created_at) FROM message WHERE account_id = OLD.account_id AND conversation_id = OLD.conversation_id)
      WHERE account_id = OLD.account_id AND conversation_id = OLD.conversation_id
        AND earliest_created_at = OLD.created_at
        AND (NEW.created_at > OLD.created_at OR NEW.account_id IS NOT OLD.account_id
             OR NEW.conversation_id IS NOT OLD.conversation_id);
      DELETE FROM conversation_summary
      WHERE account_id = OLD.account_id AND conversation_id = OLD.conversation_id AND earliest_created_at IS NULL;
    END;
    CREATE TRIGGER message_summary_delete AFTER DELETE ON message BEGIN
      UPDATE conversation_summary SET live = live - (OLD.deleted_at IS NULL),
        earliest_created_at = CASE WHEN earliest_created_at = OLD.created_at THEN (
          SELECT MIN(created_at) FROM message WHERE account_id = OLD.account_id AND conversation_id = OLD.conversation_id)
          ELSE earliest_created_at END
      WHERE account_id = OLD.account_id AND conversation_id = OLD.conversation_id;
      DELETE FROM conversation_summary
      WHERE account_id = OLD.account_id AND conversation_id = OLD.conversation_id AND earliest_created_at IS NULL;
    END;
    PRAGMA user_version = 3;)sql")
                  .ok());
}

// Turns the store back into what version 2 left: no summary, full-text rows
// at the message's rowid, an orphaned full-text row and one placed elsewhere.
void downgrade_to_version2(db::Connection& c) {
  downgrade_to_version3(c);
  ASSERT_TRUE(c.exec(R"sql(
    DROP TRIGGER message_summary_insert; DROP TRIGGER message_summary_update; DROP TRIGGER message_summary_delete;
    DROP TABLE conversation_summary;
    CREATE VIRTUAL TABLE old_fts USING fts5(prepared, message_id UNINDEXED, account_id UNINDEXED,
      tokenize = 'unicode61 remove_diacritics 2');
    INSERT INTO old_fts(rowid, prepared, message_id, account_id)
      SELECT m.rowid, f.prepared, f.message_id, f.account_id FROM message_fts f JOIN message m ON m.id = f.message_id
      WHERE m.id != 'm5';
    INSERT INTO old_fts(prepared, message_id, account_id) SELECT prepared, message_id, account_id
      FROM message_fts WHERE message_id = 'm5';
    INSERT INTO old_fts(prepared, message_id, account_id) VALUES ('the zebra', 'orphan', 'acc');
    DROP TABLE message_fts;
    ALTER TABLE old_fts RENAME TO message_fts;
    PRAGMA user_version = 2;)sql")
                  .ok());
}

TEST_F(SameAsPlainTest, MigratesVersionTwoToFourStoresAndLeavesLaterVersionsAlone) {
  fill();
  for (int version : {4, 3, 2}) {
    SCOPED_TRACE("from version " + std::to_string(version));
    db_.reset();
    int64_t recent = 0;
    {
      auto c = raw_connection(dir_.path(), *vault_);
      if (version == 4) downgrade_to_version4(c);
      else if (version == 3) downgrade_to_version3(c);
      else downgrade_to_version2(c);
      if (version == 4) recent = scalar(c, "SELECT count(*) FROM message WHERE NOT settled");
    }
    if (version == 4) {
      ASSERT_GT(recent, 0);
    }
    db_ = open_store();
    ASSERT_TRUE(db_);
    {
      auto c = raw_connection(dir_.path(), *vault_);
      EXPECT_EQ(scalar(c, "PRAGMA user_version"), 5);
      EXPECT_EQ(scalar(c, "SELECT count(*) FROM message_fts"), scalar(c, "SELECT count(*) FROM message"));
      EXPECT_EQ(scalar(c, "SELECT count(*) FROM message_fts WHERE message_id = 'orphan'"), 0);
      // Rows of an earlier version stay recent or settled; new ones start recent.
      EXPECT_EQ(scalar(c, "SELECT count(*) FROM message WHERE NOT settled"), recent);
      EXPECT_EQ(scalar(c, "SELECT count(*) FROM message WHERE settled = 2"), 0);
      // Each part's index serves the reads of one conversation.
      const std::pair<const char*, const char*> parts[] = {{db::schema::kSettledPart, "idx_msg_conv "},
                                                           {db::schema::kMiddlePart, "idx_msg_conv_middle "},
                                                           {db::schema::kRecentPart, "idx_msg_conv_recent "}};
      for (auto [part, index] : parts) {
        auto plan =
            db::Stmt::prepare(c, std::string("EXPLAIN QUERY PLAN SELECT id FROM message WHERE account_id = 'acc' "
                                             "AND conversation_id = 'c1' AND ") +
                                     part + " ORDER BY seq DESC LIMIT 5");
        ASSERT_TRUE(plan.ok() && *plan->step());
        EXPECT_NE(plan->text(3)->find(std::string("USING INDEX ") + index), std::string::npos)
            << part << ": " << *plan->text(3);
      }
    }
    expect_all_as_plain();
    // The migrated rows are found and replaced like new ones.
    db::MessageRow m5 = msg("m5", "c1", 152, "now only xylophone");
    ASSERT_EQ(*db_->upsert_messages({m5, msg("new" + std::to_string(version), "c2", 3, "the new one")}), 2u);
    {
      auto c = raw_connection(dir_.path(), *vault_);
      EXPECT_EQ(db_->search("acc", "xylophone", 1000)->size() + db_->search("other", "xylophone", 1000)->size(),
                static_cast<size_t>(scalar(c, "SELECT count(*) FROM message WHERE content LIKE '%xylophone%'")));
      EXPECT_EQ(scalar(c, "SELECT count(*) FROM message WHERE NOT settled"), recent + 1);
    }
    expect_all_as_plain();
  }

  // A later version is left as it is.
  db_.reset();
  {
    auto c = raw_connection(dir_.path(), *vault_);
    ASSERT_TRUE(c.exec("PRAGMA user_version = 6; DROP TRIGGER message_summary_insert").ok());
  }
  db_ = open_store();
  ASSERT_TRUE(db_);
  auto c = raw_connection(dir_.path(), *vault_);
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 6);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_master WHERE name = 'message_summary_insert'"), 0);
}

}  // namespace
}  // namespace bv::testing
