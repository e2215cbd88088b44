#include <thread>

#include "fixture.h"

namespace bv::testing {
namespace {

using ReadsTest = StoreTest;

std::vector<int64_t> seqs(const std::vector<db::MessageRow>& rows) {
  std::vector<int64_t> out;
  for (auto& r : rows) out.push_back(r.seq);
  return out;
}

TEST_F(ReadsTest, PagingAndCountingAtTheBoundaries) {
  std::vector<db::MessageRow> rows;
  for (int i = 1; i <= 10; ++i) rows.push_back(msg("m" + std::to_string(i), "c", i));
  rows.push_back(msg("other-acc", "c", 50, "", "acc2"));
  rows.push_back(msg("other-conv", "d", 60));
  db::MessageRow deleted = msg("gone", "c", 11);
  deleted.deleted_at = 5;
  rows.push_back(deleted);
  ASSERT_EQ(*db_->upsert_messages(rows), 13u);

  using V = std::vector<int64_t>;
  struct Case {
    std::function<Result<std::vector<db::MessageRow>>()> read;
    V want;
  } cases[] = {
      {[&] { return db_->recent_messages("acc", "c", 3); }, V{9, 10, 11}},
      {[&] { return db_->recent_messages("acc", "c", 0); }, V{}},
      {[&] { return db_->recent_messages("acc", "c", -1); }, V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {[&] { return db_->recent_messages("acc", "nothing", 5); }, V{}},
      {[&] { return db_->messages_before("acc", "c", 8, 3); }, V{5, 6, 7}},
      {[&] { return db_->messages_before("acc", "c", 1, 3); }, V{}},
      {[&] { return db_->messages_before("acc", "c", 3, 100); }, V{1, 2}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto r = cases[i].read();
    ASSERT_TRUE(r.ok()) << i;
    EXPECT_EQ(seqs(*r), cases[i].want) << "case " << i;
  }
  EXPECT_EQ(*db_->count_messages("acc"), 11);  // the deleted row is not counted
  EXPECT_EQ(*db_->count_messages("nobody"), 0);
  EXPECT_EQ(*db_->max_seq("acc"), 60);
  EXPECT_EQ(*db_->max_seq("nobody"), 0);
  EXPECT_EQ(*db_->max_seq_in_conv("acc", "c"), 11);
  EXPECT_EQ(*db_->max_seq_in_conv("acc", "none"), 0);
  auto earliest = *db_->earliest_created_by_conv("acc");
  std::sort(earliest.begin(), earliest.end());
  EXPECT_EQ(earliest, (std::vector<std::pair<std::string, int64_t>>{{"c", 1700000000001}, {"d", 1700000000060}}));
}

TEST_F(ReadsTest, IdsAndTextsWithQuotesRoundTrip) {
  db::MessageRow m = msg("id'with\"quotes;--", "conv'\"", 1, "it's \"quoted\"");
  m.agent_id = "a'); DROP TABLE message;--";
  ASSERT_EQ(*db_->upsert_messages({m}), 1u);
  auto rows = *db_->recent_messages("acc", "conv'\"", 5);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], m);
  ASSERT_TRUE(db_->meta_set("k'\"", "v'\"").ok());
  EXPECT_EQ(**db_->meta_get("k'\""), "v'\"");
}

TEST_F(ReadsTest, SyncCursorAndQuota) {
  ASSERT_EQ(*db_->upsert_messages({msg("a", "c", 33)}), 1u);
  ASSERT_TRUE(db_->meta_set("sync_cursor:acc", "+12").ok());
  EXPECT_EQ(*db_->sync_since_seq("acc"), 12);
  EXPECT_EQ(**db_->meta_get("sync_cursor:acc"), "+12");  // nothing written
  ASSERT_TRUE(db_->meta_set("sync_cursor:acc", "twelve").ok());
  EXPECT_EQ(*db_->sync_since_seq("acc"), 33);
  EXPECT_EQ(**db_->meta_get("sync_cursor:acc"), "33");
  EXPECT_EQ(*db_->sync_since_seq("fresh"), 0);
  EXPECT_EQ(**db_->meta_get("sync_cursor:fresh"), "0");

  struct Case {
    std::optional<std::string> stored;
    int64_t want;
  } cases[] = {
      {std::nullopt, 10737418240},
      {"1e9", 10737418240},
      {" 5", 10737418240},
      {"5 ", 10737418240},
      {"", 10737418240},
      {"99999999999999999999", 10737418240},
      {"0", 0},
      {"-7", -7},
      {"+2048", 2048},
  };
  for (auto& c : cases) {
    if (c.stored) {
      ASSERT_TRUE(db_->meta_set("files_quota_bytes", *c.stored).ok());
    }
    EXPECT_EQ(db_->files_quota_bytes(), c.want) << c.stored.value_or("(none)");
  }
}

TEST_F(ReadsTest, AgentByThreadAcrossAccounts) {
  EXPECT_EQ(*db_->agent_id_by_thread(""), std::nullopt);
  db::MessageRow a = msg("a", "c", 1, "", "acc1");
  a.thread_id = "t";
  a.agent_id = "agent-old";
  db::MessageRow b = msg("b", "c", 5, "", "acc2");
  b.thread_id = "t";
  b.agent_id = "agent-new";
  db::MessageRow e = msg("e", "c", 9);
  e.thread_id = "t";
  e.agent_id = "";
  db::MessageRow lone = msg("l", "c", 1);
  lone.thread_id = "empty-only";
  lone.agent_id = "";
  ASSERT_EQ(*db_->upsert_messages({a, b, e, lone}), 4u);
  EXPECT_EQ(*db_->agent_id_by_thread("t"), "agent-new");
  EXPECT_EQ(*db_->agent_id_by_thread("empty-only"), std::nullopt);
}

TEST_F(ReadsTest, AttachmentListsAndTolerantPinnedAndDone) {
  auto row = [](std::string id, int32_t state, int64_t created, std::optional<int64_t> downloaded, int32_t pinned = 0) {
    db::AttachmentRow r;
    r.id = id;
    r.message_id = "m";
    r.account_id = "acc";
    r.url = "https://h/" + id;
    r.state = state;
    r.created_at = created;
    r.downloaded_at = downloaded;
    r.pinned = pinned;
    r.size = 100;
    return r;
  };
  ASSERT_EQ(
      *db_->upsert_attachments({row("q", 0, 5, {}), row("d1", 2, 1, 30), row("d2", 2, 2, 10), row("dn-old", 2, 3, {}),
                                row("dn-new", 2, 4, {}), row("pinned", 2, 0, 1, 1), row("failed", 4, 6, {})}),
      7u);
  std::vector<std::string> ids;
  auto candidates = *db_->list_reclaim_candidates(10);
  for (auto& r : candidates) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"dn-old", "dn-new", "d2", "d1"}));
  ids.clear();
  auto newest = *db_->list_attachments(3);
  for (auto& r : newest) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"failed", "q", "dn-new"}));
  EXPECT_EQ(db_->list_pending_attachments(10)->size(), 1u);
  EXPECT_EQ(*db_->files_bytes_used(), 500);
  EXPECT_EQ(*db_->get_attachment("nope"), std::nullopt);

  auto c = raw_connection(dir_.path(), *vault_);
  ASSERT_TRUE(c.exec("UPDATE attachment SET pinned = 'yes', done = 'lots' WHERE id = 'q'").ok());
  auto q = **db_->get_attachment("q");
  EXPECT_EQ(q.pinned, 0);
  EXPECT_EQ(q.done, 0);
  EXPECT_EQ(q.url, "https://h/q");
  // A required column of the wrong type fails the whole read.
  ASSERT_TRUE(c.exec("UPDATE attachment SET is_image = 'no' WHERE id = 'q'").ok());
  EXPECT_FALSE(db_->get_attachment("q").ok());
  EXPECT_FALSE(db_->list_attachments(100).ok());
}

TEST(ReadPool, WaitsThenFailsWithReadPoolContext) {
  TempDir tmp;
  db::ReadPoolSettings s;
  s.max_connections = 1;
  s.wait = std::chrono::milliseconds(100);
  auto path = tmp.path() / "plain.db";
  int opened = 0;
  auto pool = db::ReadPool::build(
      [&]() {
        ++opened;
        return db::open_connection(path);
      },
      s, system_clock());
  ASSERT_TRUE(pool.ok());
  {
    auto held = (*pool)->get();
    ASSERT_TRUE(held.ok());
    auto start = std::chrono::steady_clock::now();
    auto second = (*pool)->get();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().chain(), "read pool: timed out waiting for connection");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  }
  EXPECT_TRUE((*pool)->get().ok());  // given back
  EXPECT_EQ(opened, 1);

  // Expired connections are replaced on borrow.
  s.max_lifetime = std::chrono::milliseconds(0);
  auto short_lived = db::ReadPool::build(
      [&]() {
        ++opened;
        return db::open_connection(path);
      },
      s, system_clock());
  ASSERT_TRUE(short_lived.ok());
  { auto l = (*short_lived)->get(); }
  EXPECT_EQ(opened, 3);

  // A failing set-up fails the build.
  auto broken =
      db::ReadPool::build([]() -> Result<db::Connection> { return Error("setup failed"); }, s, system_clock());
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().chain(), "setup failed");
}

}  // namespace
}  // namespace bv::testing

namespace bv::testing {
namespace {

// A connection of its own to the unkeyed file plain.db in `tmp`, with the
// store's settings.
db::Connection plain_connection(const TempDir& tmp) {
  auto c = db::open_connection(tmp.path() / "plain.db");
  EXPECT_TRUE(c.ok());
  EXPECT_TRUE(db::apply_connection_settings(*c).ok());
  return std::move(*c);
}

TEST(ReadPool, HandsOutTheMostRecentlyUsedConnection) {
  TempDir tmp;
  db::ReadPoolSettings s;
  s.max_connections = 4;
  auto pool = db::ReadPool::build([&]() { return db::open_connection(tmp.path() / "plain.db"); }, s, system_clock());
  ASSERT_TRUE(pool.ok());
  sqlite3* last = nullptr;
  {
    auto a = (*pool)->get();
    auto b = (*pool)->get();
    ASSERT_TRUE(a.ok() && b.ok());
    last = a->conn().get();
  }  // b goes back first, then a
  // One caller at a time keeps getting the connection it used last, whose
  // cache is warm, instead of cycling through all four.
  for (int i = 0; i < 8; ++i) {
    auto l = (*pool)->get();
    ASSERT_TRUE(l.ok());
    EXPECT_EQ(l->conn().get(), last);
  }
}

}  // namespace
}  // namespace bv::testing

namespace bv::testing {
namespace {

// Statements kept on a connection come back as new ones: reset (no rows of
// the last use, no read snapshot held) and with no bindings left.
TEST(StmtCache, KeptStatementsComeBackResetWithoutBindings) {
  TempDir tmp;
  db::Connection c = plain_connection(tmp), other = plain_connection(tmp);
  ASSERT_TRUE(c.exec("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1), (2), (3), (4), (5);").ok());
  const char* sql = "SELECT x FROM t WHERE x >= ?1 ORDER BY x";
  auto first = [&](db::Stmt& st) {
    auto row = st.step();
    EXPECT_TRUE(row.ok());
    return row.ok() && *row ? *st.i64(0) : -1;
  };
  {
    auto st = db::Stmt::cached(c, sql);
    ASSERT_TRUE(st.ok());
    st->bind(1, int64_t{2});
    EXPECT_EQ(first(*st), 2);  // left in the middle of its rows
  }
  EXPECT_EQ(c.stmt_cache().idle.size(), 1u);
  // The kept statement holds no snapshot: another connection's write is
  // checkpointed completely, the log truncated.
  ASSERT_TRUE(other.exec("INSERT INTO t VALUES (6)").ok());
  EXPECT_EQ(scalar(other, "PRAGMA wal_checkpoint(TRUNCATE)"), 0);
  {
    auto st = db::Stmt::cached(c, sql);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(first(*st), -1);  // ?1 unbound is NULL: no row
    // The same text twice at once: the second is prepared on its own.
    auto again = db::Stmt::cached(c, sql);
    ASSERT_TRUE(again.ok());
    again->bind(1, int64_t{6});
    st->reset();
    st->bind(1, int64_t{5});
    EXPECT_EQ(first(*again), 6);
    EXPECT_EQ(first(*st), 5);
    EXPECT_TRUE(c.stmt_cache().idle.empty());
  }
  EXPECT_EQ(c.stmt_cache().idle.size(), 1u);  // one kept per text
  // The cache stays bounded whatever texts pass through it.
  for (int i = 0; i < 3 * static_cast<int>(db::kStmtCacheSize); ++i) {
    auto st = db::Stmt::cached(c, "SELECT " + std::to_string(i));
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(first(*st), i);
  }
  EXPECT_EQ(c.stmt_cache().idle.size(), db::kStmtCacheSize);
  // A failing text is no statement and is not kept.
  EXPECT_FALSE(db::Stmt::cached(c, "SELECT FROM nowhere").ok());
}

// Statements run while a snapshot lives see one state of the file: another
// connection's write lands after it in their eyes. The snapshot ends with the
// object, also after a statement within it failed, so the connection is
// free again (a later read sees the write, a checkpoint is not held back);
// a snapshot is refused inside a transaction.
TEST(ReadSnapshot, StatementsShareOneStateUntilItEnds) {
  TempDir tmp;
  db::Connection c = plain_connection(tmp), other = plain_connection(tmp);
  ASSERT_TRUE(c.exec("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1);").ok());
  const std::string count = "SELECT count(*) FROM t";
  for (const bool fail_within : {false, true}) {
    SCOPED_TRACE(fail_within ? "a statement failed within" : "all statements ran");
    const int64_t before = scalar(c, count);
    {
      auto snapshot = db::ReadSnapshot::begin(c);
      ASSERT_TRUE(snapshot.ok()) << snapshot.error().chain();
      EXPECT_TRUE(c.in_transaction());
      EXPECT_EQ(scalar(c, count), before);
      ASSERT_TRUE(other.exec("INSERT INTO t VALUES (2)").ok());
      EXPECT_EQ(scalar(c, count), before);
      if (fail_within) {
        EXPECT_FALSE(c.exec("SELECT * FROM nowhere").ok());
      }
      EXPECT_FALSE(db::ReadSnapshot::begin(c).ok());
    }
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(scalar(c, count), before + 1);
    EXPECT_EQ(scalar(other, "PRAGMA wal_checkpoint(TRUNCATE)"), 0);
  }
}

}  // namespace
}  // namespace bv::testing
