/*
 * Covers the JSON text of the store's records and the opening of a store: first start, reopening,
 * wrong key, foreign file, failing paths, schema migration and closing. The JSON tests hold the
 * direct text writers to the output of the to_json values. The open tests go through Db::open and
 * then look at the folder's files, or at the database through a raw keyed connection, to see what
 * the store really left behind. Blocks in braces close one handle before the next step examines or
 * reopens the same folder.
 */
#include "fixture.h"

namespace bv::testing {
namespace {

TEST(DbRecords, MessageJsonHasEveryKeyInOrderWithNulls) {
  db::MessageRow m = msg("m1", "c1", 7, "hi \"there\"");
  m.extra_json = R"({"files":[{"url":"https://x/a"}]})";
  auto j = to_json(m);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // The order is part of the check: the keys are collected as the JSON object lists them and
  // compared as a sequence.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "account_id", "agent_id", "conversation_id", "thread_id", "room_id",
                                            "role", "kind", "content", "extra_json", "seq", "created_at", "state",
                                            "origin", "revoked", "deleted_at"}));
  // Optional fields that were not set appear as null instead of being left out. created_at comes
  // from msg, which adds seq to its base time: 1700000000000 + 7. extra_json stays a string, so
  // its quotes are escaped once more.
  EXPECT_EQ(j.dump(), R"({"id":"m1","account_id":"acc","agent_id":null,"conversation_id":"c1","thread_id":null,)"
                      R"("room_id":null,"role":0,"kind":"text","content":"hi \"there\"",)"
                      R"("extra_json":"{\"files\":[{\"url\":\"https://x/a\"}]}","seq":7,"created_at":1700000000007,)"
                      R"("state":1,"origin":0,"revoked":0,"deleted_at":null})");
  // The last two values are seq and created_at, kept different so that a swap would show.
  db::SearchHit h{"m1", "acc", "c1", "hi", 3, 4};
  EXPECT_EQ(to_json(h).dump(),
            R"({"message_id":"m1","account_id":"acc","conversation_id":"c1","content":"hi","seq":3,"created_at":4})");
}

// The hits' text written directly is the text of their JSON values, for
// every character that needs escaping and for text that is not UTF-8.
TEST(DbRecords, SearchHitsTextIsTheDumpOfTheirValues) {
  std::string controls;
  // Covers 0x00 to 0x1f, the characters JSON does not allow unescaped in a string. The loop starts
  // at NUL, which a std::string can hold.
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::vector<std::vector<db::SearchHit>> cases = {
      {},
      {{"m1", "acc", "c1", "hi", 3, 4}},
      {{"q\"b\\s/", "acc", "", controls + "\x7f end", INT64_MIN, INT64_MAX},
       {"中文", "アカウント", "c\u2028", "emoji 🎉 é", -1, 0}},
      {{"bad \xff\xfe", "cut \xe4\xb8", "\xc0\x80 overlong", "surrogate \xed\xa0\x80 x", 1, 2}},
  };
  for (const auto& hits : cases) {
    // The expected text is built the slow way, as an array of values that is then dumped, so the
    // direct writer has to match it byte for byte, including what it does with bad UTF-8.
    OrderedJson want = OrderedJson::array();
    for (const auto& h : hits) want.push_back(db::to_json(h));
    EXPECT_EQ(db::search_hits_json(hits), json::dump(want));
  }
}

// The same for message rows: every optional absent and present, every
// escaped character, text that is not UTF-8, the integer extremes.
TEST(DbRecords, MessageRowsTextIsTheDumpOfTheirValues) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  // Has every optional field set, while the plain msg rows in the cases leave them absent.
  db::MessageRow full = msg("m1", "c1", 7, "hi \"there\"\n\\ 中文 🎉");
  full.agent_id = "agent";
  full.thread_id = "room:r1";
  full.room_id = "r1";
  full.role = 2;
  full.kind = "image";
  full.extra_json = R"({"files":[{"url":"https://x/a"}]})";
  full.state = -3;
  full.origin = 1;
  full.revoked = 1;
  full.deleted_at = INT64_MIN;
  // The largest seq makes msg clamp created_at to INT64_MAX rather than overflow; the time is then
  // replaced below by the other extreme.
  db::MessageRow odd = msg("q\"b\\s/\x7f", "\xc0\x80 overlong", INT64_MAX, controls + "cut \xe4\xb8");
  // An empty string here and the 0 in deleted_at are present values, so a writer that tested for
  // emptiness or zero instead of presence could differ from to_json.
  odd.agent_id = "";
  odd.thread_id = "bad \xff\xfe";
  odd.created_at = INT64_MIN;
  odd.deleted_at = 0;
  const std::vector<std::vector<db::MessageRow>> cases = {
      {}, {msg("m1", "c1", 1, "")}, {full, odd}, {odd, msg("m2", "c\u2028", -1, "surrogate \xed\xa0\x80 x")}};
  for (const auto& rows : cases) {
    OrderedJson want = OrderedJson::array();
    for (const auto& r : rows) want.push_back(db::to_json(r));
    EXPECT_EQ(db::message_rows_json(rows), json::dump(want));
  }
}

TEST(DbOpen, FirstStartCreatesFolderKeyAndSchemaAndSecondStartReopens) {
  TempDir tmp;
  auto vault = std::make_shared<FixedVault>();
  // Neither "a" nor "data" exists yet, so the open has to create both levels.
  auto dir = tmp.path() / "a" / "data";
  {
    auto db = db::Db::open(dir, vault);
    ASSERT_TRUE(db.ok()) << db.error().chain();
    ASSERT_TRUE((*db)->upsert_messages({msg("m1", "c1", 1, "hello")}).ok());
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "key.bin"));
  EXPECT_TRUE(std::filesystem::exists(dir / "bv.db"));
  std::string key_file = read_file(dir / "key.bin");
  EXPECT_EQ(key_file.substr(0, 4), "BVK1");
  // The database file is encrypted: no SQLite header, no clear text.
  std::string file = read_file(dir / "bv.db");
  // The block above has closed the store, so the row has moved from the WAL into this file and the
  // search for its text below means something.
  EXPECT_EQ(file.find("SQLite format 3"), std::string::npos);
  EXPECT_EQ(file.find("hello"), std::string::npos);

  auto c = raw_connection(dir, *vault);
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 5);
  EXPECT_EQ(text_scalar(c, "PRAGMA journal_mode"), "wal");
  // Assigning an empty connection closes the raw one, so the store is reopened with no other
  // connection on the file.
  c = db::Connection();

  auto again = db::Db::open(dir, vault);
  ASSERT_TRUE(again.ok()) << again.error().chain();
  EXPECT_EQ(*(*again)->count_messages("acc"), 1);
  // The second start must read the key file, not write it again: a new key could not open the
  // existing database.
  EXPECT_EQ(read_file(dir / "key.bin"), key_file);
}

TEST(DbOpen, WrongKeyFailsAtThePragmasAndChangesNothing) {
  TempDir tmp;
  auto vault = std::make_shared<FixedVault>();
  { ASSERT_TRUE(db::Db::open(tmp.path(), vault).ok()); }
  std::string key_before = read_file(tmp.path() / "key.bin");
  // Taken after the store is closed, so later differences can come only from the failed opens.
  std::string db_before = read_file(tmp.path() / "bv.db");

  // A fresh key (key.bin removed) cannot read the existing database.
  std::filesystem::rename(tmp.path() / "key.bin", tmp.path() / "key.saved");
  // The missing key.bin makes this open create a new key, and the failure comes when that key is
  // used on the old file.
  auto r = db::Db::open(tmp.path(), vault);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), std::string(db::kDamagedText) + ": file is not a database");
  EXPECT_EQ(read_file(tmp.path() / "bv.db"), db_before);

  // A raw SQLCipher connection keyed with another key fails the same way.
  auto c = db::open_connection(tmp.path() / "bv.db");
  ASSERT_TRUE(c.ok());
  // 64 hex digits make a well-formed 32-byte key, so it is refused for not fitting the file and
  // not for its form.
  auto s = db::apply_pragmas(*c, std::string(64, 'a'));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().chain(), std::string(db::kDamagedText) + ": file is not a database");

  // Puts the first key back in place of the one the failed open created. The store must then open,
  // which shows that a refusal for a wrong key does not block later starts.
  std::filesystem::remove(tmp.path() / "key.bin");
  std::filesystem::rename(tmp.path() / "key.saved", tmp.path() / "key.bin");
  EXPECT_TRUE(db::Db::open(tmp.path(), vault).ok());
  EXPECT_EQ(read_file(tmp.path() / "key.bin"), key_before);
}

TEST(DbOpen, FileThatIsNotADatabaseFailsAndIsKept) {
  TempDir tmp;
  auto vault = std::make_shared<FixedVault>();
  // Two full pages of 4096 bytes, so the file is neither empty, which would count as a first
  // start, nor cut off within a page.
  std::string junk(8192, 'x');
  write_file(tmp.path() / "bv.db", junk);
  auto r = db::Db::open(tmp.path(), vault);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), std::string(db::kDamagedText) + ": file is not a database");
  EXPECT_EQ(read_file(tmp.path() / "bv.db"), junk);
}

TEST(DbOpen, ErrorsCarryTheirContext) {
  TempDir tmp;
  auto vault = std::make_shared<FixedVault>();
  write_file(tmp.path() / "plain", "x");
  // A path below a regular file cannot be created, so the first step of the open fails.
  auto r = db::Db::open(tmp.path() / "plain" / "data", vault);
  ASSERT_FALSE(r.ok());
  // message() is the outermost text, without the cause that chain() appends, so the check does not
  // depend on the system's wording.
  EXPECT_EQ(r.error().message(), "create_dir " + (tmp.path() / "plain" / "data").string());

  std::filesystem::create_directories(tmp.path() / "d" / "bv.db");  // a folder where the file goes
  r = db::Db::open(tmp.path() / "d", vault);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "open " + (tmp.path() / "d" / "bv.db").string());

  write_file(tmp.path() / "k" / "key.bin", "");
  std::filesystem::create_directories(tmp.path() / "k");
  write_file(tmp.path() / "k" / "key.bin", "BVK");
  // Three bytes are too short for the magic. The full chain is compared, so Db::open must pass the
  // key error on without context of its own.
  r = db::Db::open(tmp.path() / "k", vault);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "key corrupted");
}

// Builds a version-1 database by hand, as an earlier build left it.
void make_version1(db::Connection& c) {
  // The attachment table ends at downloaded_at, without the pinned and done columns that migration
  // adds. One message, its full-text row and one attachment in state 2 are put in, to be looked
  // for after the migration.
  std::string v1 = R"sql(
    CREATE TABLE message (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, agent_id TEXT,
      conversation_id TEXT NOT NULL, thread_id TEXT, room_id TEXT, role INTEGER NOT NULL,
      kind TEXT NOT NULL DEFAULT 'text', content TEXT NOT NULL DEFAULT '', extra_json TEXT,
      seq INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, state INTEGER NOT NULL DEFAULT 1,
      origin INTEGER NOT NULL DEFAULT 0, revoked INTEGER NOT NULL DEFAULT 0, deleted_at INTEGER);
    CREATE INDEX idx_msg_conv ON message(account_id, conversation_id, seq DESC);
    CREATE INDEX idx_msg_state ON message(state) WHERE state IN (0, 2);
    CREATE INDEX idx_msg_seq ON message(account_id, seq);
    CREATE TABLE attachment (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, account_id TEXT NOT NULL,
      url TEXT NOT NULL, name TEXT, size INTEGER, is_image INTEGER NOT NULL DEFAULT 0, local_path TEXT,
      sha256 TEXT, state INTEGER NOT NULL DEFAULT 0, retry INTEGER NOT NULL DEFAULT 0, etag TEXT,
      created_at INTEGER NOT NULL, downloaded_at INTEGER);
    CREATE INDEX idx_att_pending ON attachment(state) WHERE state IN (0, 1);
    CREATE INDEX idx_att_msg ON attachment(message_id);
    CREATE TABLE conversation_state (account_id TEXT NOT NULL, conversation_id TEXT NOT NULL,
      last_read_seq INTEGER NOT NULL DEFAULT 0, last_read_at INTEGER,
      synced_until_seq INTEGER NOT NULL DEFAULT 0, cloud_expired INTEGER NOT NULL DEFAULT 0,
      local_last_at INTEGER, PRIMARY KEY (account_id, conversation_id));
    CREATE VIRTUAL TABLE message_fts USING fts5(prepared, message_id UNINDEXED, account_id UNINDEXED,
      tokenize = 'unicode61 remove_diacritics 2');
    CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT NOT NULL);
    INSERT INTO message (id, account_id, conversation_id, role, content, seq, created_at)
      VALUES ('old', 'acc', 'c1', 0, 'legacy text', 5, 1);
    INSERT INTO message_fts (prepared, message_id, account_id) VALUES ('legacy text', 'old', 'acc');
    INSERT INTO attachment (id, message_id, account_id, url, created_at, state)
      VALUES ('a1', 'old', 'acc', 'https://h/f', 1, 2);
    PRAGMA user_version = 1;)sql";
  // An ASSERT in a helper returns from the helper alone; the calling test goes on and would fail
  // at its own checks.
  ASSERT_TRUE(c.exec(v1).ok());
}

TEST(DbSchema, MigratesFromEmptyAndFromVersionOneAndLeavesNewerAlone) {
  TempDir tmp;
  auto vault = std::make_shared<FixedVault>();
  {
    // From an empty file.
    write_file(tmp.path() / "bv.db", "");
    // There is no key.bin beside the empty file, so this counts as a first start and the whole
    // schema is created.
    auto db = db::Db::open(tmp.path(), vault);
    ASSERT_TRUE(db.ok()) << db.error().chain();
  }
  {
    auto c = raw_connection(tmp.path(), *vault);
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 5);
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'"), 7);
    EXPECT_EQ(scalar(c,
                     "SELECT count(*) FROM sqlite_master WHERE name IN "
                     "('message','attachment','conversation_state','message_fts','meta')"),
              5);
    // Column ids descend, so the newest column comes first: done and pinned were added after
    // downloaded_at, the last column of version 1.
    EXPECT_EQ(text_scalar(c,
                          "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('attachment') "
                          "ORDER BY cid DESC LIMIT 3)"),
              "done,pinned,downloaded_at");
    // The tokenizer is fixed when the table is created, so it is read from the stored CREATE
    // statement.
    EXPECT_NE(
        text_scalar(c, "SELECT sql FROM sqlite_master WHERE name='message_fts'").find("unicode61 remove_diacritics 2"),
        std::string::npos);
  }

  TempDir v1dir;
  {
    auto key = db::crypto::load_or_create_key(v1dir.path() / "key.bin", *vault);
    ASSERT_TRUE(key.ok());
    // Opened by hand because Db::open would create the current schema, and make_version1 needs an
    // empty database. The key is saved in key.bin first, so that Db::open can read the result.
    auto c = db::open_connection(v1dir.path() / "bv.db");
    ASSERT_TRUE(db::apply_pragmas(*c, text::hex(key->data(), 32)).ok());
    make_version1(*c);
  }
  {
    // This open runs the migration from version 1 to 5.
    auto db = db::Db::open(v1dir.path(), vault);
    ASSERT_TRUE(db.ok()) << db.error().chain();
    auto a = (*db)->get_attachment("a1");
    ASSERT_TRUE(a.ok() && a->has_value());
    // The old state must be kept, while the two new columns start at 0.
    EXPECT_EQ((*a)->state, 2);
    EXPECT_EQ((*a)->pinned, 0);
    EXPECT_EQ((*a)->done, 0);
    auto hits = (*db)->search("acc", "legacy", 10);
    ASSERT_TRUE(hits.ok());
    EXPECT_EQ(hits->size(), 1u);
    // A legacy full-text row is still replaced (found by its message id).
    ASSERT_TRUE((*db)->upsert_messages({msg("old", "c1", 6, "renewed text")}).ok());
    EXPECT_TRUE((*db)->search("acc", "legacy", 10)->empty());
    EXPECT_EQ((*db)->search("acc", "renewed", 10)->size(), 1u);
  }
  {
    auto c = raw_connection(v1dir.path(), *vault);
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 5);
    // The renewed text must have replaced the old row; a second row for the same message would
    // make this 2.
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM message_fts"), 1);
    // Version 6 is one above what this code writes, as if a newer program had used the store.
    ASSERT_TRUE(c.exec("PRAGMA user_version = 6; CREATE TABLE extra (x)").ok());
  }
  {
    auto db = db::Db::open(v1dir.path(), vault);
    // A newer version is opened, not refused, and its number must not be set back to 5.
    ASSERT_TRUE(db.ok());
    auto c = raw_connection(v1dir.path(), *vault);
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 6);
  }
}

TEST(DbOpen, DroppingTheLastHandleJoinsTheWriter) {
  TempDir tmp;
  auto vault = std::make_shared<FixedVault>();
  auto db = *db::Db::open(tmp.path(), vault);
  std::vector<db::MessageRow> rows;
  for (int i = 0; i < 500; ++i) rows.push_back(msg("m" + std::to_string(i), "c", i, "x"));
  // The write is answered before the handle is dropped, so the rows are already stored when
  // closing begins.
  ASSERT_EQ(*db->upsert_messages(rows), 500u);
  // This is the last owner, so the store is destroyed here, on this thread. The check that follows
  // does not wait, so the writer and all connections must be finished when reset returns; a
  // connection still open would keep the WAL file in place.
  db.reset();
  // With every connection closed the WAL files are checkpointed away.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "bv.db-wal"));
}

}  // namespace
}  // namespace bv::testing
