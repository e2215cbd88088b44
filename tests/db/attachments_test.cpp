/*
 * Checks how attachment rows are derived from the "files" array in a message's extra_json, and how
 * the store keeps them. The first tests call the pure functions on messages built in memory: one
 * hashes a URL into an id, the other turns entries into rows. The fixture's database then takes
 * messages through upsert_messages, and the rows are read back by list or by id. Since the id
 * depends on the URL alone, the same link in several messages meets in one row.
 */
#include "fixture.h"

namespace bv::testing {
namespace {

// files_json is pasted in as raw JSON, so the caller supplies the array with its brackets. The
// created_at of 4242 is a marker the tests look for in the rows.
db::MessageRow with_files(const std::string& files_json) {
  db::MessageRow m = msg("m1", "c", 1);
  m.created_at = 4242;
  m.extra_json = R"({"files":)" + files_json + "}";
  return m;
}

TEST(AttachmentRows, IdIsTheHashPrefixOfTheUrl) {
  // SHA-256("https://example.com/a.png")
  EXPECT_EQ(db::attachment_id_from_url("https://example.com/a.png").size(), 32u);
  // These are the first 16 bytes of the SHA-256 of "abc", written as 32 hex digits.
  EXPECT_EQ(db::attachment_id_from_url("abc"), "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_NE(db::attachment_id_from_url("https://h/A"), db::attachment_id_from_url("https://h/a"));
}

TEST(AttachmentRows, ExtractionRules) {
  // A size up to 20971520 (20 * 1024 * 1024) leaves state 0 and one byte more gives 3. Fractions
  // are cut (1.9 gives 1), huge numbers stop at INT64_MAX, and a string counts as no size. An
  // integer or boolean is_image overrides media_kind; null falls back to it, and there the case of
  // "image" matters.
  struct Case {
    std::string entry;
    bool kept;
    std::optional<int64_t> size;
    int32_t state, is_image;
  } cases[] = {
      {R"({"url":" \n https://h/x \t"})", true, std::nullopt, 0, 0},
      {R"({"url":"HTTPS://h/x"})", true, std::nullopt, 0, 0},
      {R"({"url":"http://"})", true, std::nullopt, 0, 0},
      {R"({"url":"ftp://h/x"})", false, {}, 0, 0},
      {R"({"url":"file:///etc/passwd"})", false, {}, 0, 0},
      {R"({"url":"data:text/plain,x"})", false, {}, 0, 0},
      {R"({"url":"//h/x"})", false, {}, 0, 0},
      {R"({"url":42})", false, {}, 0, 0},
      {R"({"url":"   "})", false, {}, 0, 0},
      {R"("https://h/x")", false, {}, 0, 0},
      {R"({"url":"https://h/x","size":20971520})", true, 20971520, 0, 0},
      {R"({"url":"https://h/x","size":20971521})", true, 20971521, 3, 0},
      {R"({"url":"https://h/x","size":2.5e7})", true, 25000000, 3, 0},
      {R"({"url":"https://h/x","size":1.9})", true, 1, 0, 0},
      {R"({"url":"https://h/x","size":-5})", true, -5, 0, 0},
      {R"({"url":"https://h/x","size":"123"})", true, std::nullopt, 0, 0},
      {R"({"url":"https://h/x","size":1e300})", true, INT64_MAX, 3, 0},
      {R"({"url":"https://h/x","size":18446744073709551615})", true, INT64_MAX, 3, 0},
      {R"({"url":"https://h/x","is_image":true,"media_kind":"file"})", true, std::nullopt, 0, 1},
      {R"({"url":"https://h/x","is_image":0,"media_kind":"image"})", true, std::nullopt, 0, 0},
      {R"({"url":"https://h/x","is_image":1.0})", true, std::nullopt, 0, 0},
      {R"({"url":"https://h/x","is_image":7})", true, std::nullopt, 0, 1},
      {R"({"url":"https://h/x","is_image":null,"media_kind":"image"})", true, std::nullopt, 0, 1},
      {R"({"url":"https://h/x","media_kind":"Image"})", true, std::nullopt, 0, 0},
  };
  for (auto& c : cases) {
    auto rows = db::attachments_from_message(with_files("[" + c.entry + "]"));
    ASSERT_EQ(rows.size(), c.kept ? 1u : 0u) << c.entry;
    if (!c.kept) continue;
    EXPECT_EQ(rows[0].size, c.size) << c.entry;
    EXPECT_EQ(rows[0].state, c.state) << c.entry;
    EXPECT_EQ(rows[0].is_image, c.is_image) << c.entry;
    // The id must come from the trimmed URL stored in the row, or links differing only in outer
    // blanks would get separate ids.
    EXPECT_EQ(rows[0].id, db::attachment_id_from_url(rows[0].url));
    EXPECT_EQ(rows[0].created_at, 4242);
    EXPECT_EQ(rows[0].message_id, "m1");
  }
  auto trimmed = db::attachments_from_message(with_files(R"([{"url":" \n https://h/x \t","name":" n "}])"));
  EXPECT_EQ(trimmed[0].url, "https://h/x");
  EXPECT_EQ(trimmed[0].name, " n ");

  for (const char* extra : {R"({"files":{"url":"https://h/x"}})", R"([{"files":[]}])", "not json", "null"}) {
    db::MessageRow m = msg("m", "c", 1);
    m.extra_json = extra;
    EXPECT_TRUE(db::attachments_from_message(m).empty()) << extra;
  }
  EXPECT_TRUE(db::attachments_from_message(msg("m", "c", 1)).empty());
}

using AttachmentStoreTest = StoreTest;

TEST_F(AttachmentStoreTest, RowsAreKeyedByUrlAndSharedByAccounts) {
  db::MessageRow first = msg("m1", "c", 1, "", "acc1");
  first.extra_json = R"({"files":[{"url":"https://h/same"},{"url":"https://h/same","name":"dup"}]})";
  db::MessageRow second = msg("m2", "c", 2, "", "acc2");
  second.extra_json = R"({"files":[{"url":"https://h/same","name":"other"}]})";
  // The count returned is of messages, not attachments: this one names two files.
  ASSERT_EQ(*db_->upsert_messages({first}), 1u);
  ASSERT_EQ(*db_->upsert_messages({second}), 1u);
  auto all = *db_->list_attachments(10);
  ASSERT_EQ(all.size(), 1u);
  // The first entry seen keeps the row: neither "dup" from the same message nor "other" from the
  // second account fills in the missing name.
  EXPECT_EQ(all[0].message_id, "m1");
  EXPECT_EQ(all[0].account_id, "acc1");
  EXPECT_EQ(all[0].name, std::nullopt);

  // Attachments of a message the seq guard refused are still inserted.
  db::MessageRow stale = msg("m2", "c", 1, "", "acc2");
  stale.extra_json = R"({"files":[{"url":"https://h/new"}]})";
  EXPECT_EQ(*db_->upsert_messages({stale}), 0u);
  EXPECT_TRUE((*db_->get_attachment(db::attachment_id_from_url("https://h/new"))).has_value());
}

}  // namespace
}  // namespace bv::testing
