#include <thread>

#include "fixture.h"

namespace bv::testing {
namespace {

using WriterTest = StoreTest;

TEST_F(WriterTest, BatchWithDuplicatesAndTheSeqGuard) {
  EXPECT_EQ(*db_->upsert_messages({}), 0u);

  db::MessageRow a = msg("a", "c1", 5, "first");
  a.thread_id = "t1";
  a.extra_json = R"({"k":1})";
  db::MessageRow a2 = a;  // the same id again in one list, changed
  a2.content = "second";
  EXPECT_EQ(*db_->upsert_messages({a, a2}), 2u);

  auto c = raw_connection(dir_.path(), *vault_);
  auto fts_rows = [&] { return scalar(c, "SELECT count(*) FROM message_fts WHERE message_id = 'a'"); };
  EXPECT_EQ(fts_rows(), 1);
  EXPECT_EQ((*db_->recent_messages("acc", "c1", 10))[0].content, "second");

  // Same seq: updated again, the full-text row replaced.
  EXPECT_EQ(*db_->upsert_messages({a2}), 1u);
  EXPECT_EQ(fts_rows(), 1);

  // Lower seq: refused, nothing changes.
  db::MessageRow older = msg("a", "c1", 4, "older");
  EXPECT_EQ(*db_->upsert_messages({older}), 0u);
  EXPECT_EQ((*db_->recent_messages("acc", "c1", 10))[0].content, "second");
  EXPECT_TRUE(db_->search("acc", "older", 10)->empty());
  EXPECT_EQ(db_->search("acc", "second", 10)->size(), 1u);

  // Higher seq with no extra_json and no thread: extra kept, thread cleared,
  // account and conversation never change.
  db::MessageRow newer = msg("a", "other-conv", 9, "third", "other-acc");
  EXPECT_EQ(*db_->upsert_messages({newer}), 1u);
  auto rows = *db_->recent_messages("acc", "c1", 10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].content, "third");
  EXPECT_EQ(rows[0].seq, 9);
  EXPECT_EQ(rows[0].extra_json, R"({"k":1})");
  EXPECT_EQ(rows[0].thread_id, std::nullopt);
  EXPECT_EQ(fts_rows(), 1);
  EXPECT_TRUE(db_->search("acc", "second", 10)->empty());

  // A stored seq of 0 lets any incoming seq through.
  ASSERT_EQ(*db_->upsert_messages({msg("z", "c1", 0, "zero")}), 1u);
  EXPECT_EQ(*db_->upsert_messages({msg("z", "c1", -3, "negative")}), 1u);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM message_fts"), scalar(c, "SELECT count(*) FROM message"));
}

TEST_F(WriterTest, FullTextRowFollowsTheSeq) {
  auto hits = [&](size_t limit) {
    std::vector<std::string> ids;
    const auto found = db_->search("acc", "word", limit);
    EXPECT_TRUE(found.ok());
    if (found.ok())
      for (const auto& h : *found) ids.push_back(h.message_id);
    return ids;
  };
  using Ids = std::vector<std::string>;
  ASSERT_EQ(*db_->upsert_messages(
                {msg("b", "c", 2, "word two"), msg("a", "c", 1, "word one"), msg("c", "c", 5, "word five")}),
            3u);
  EXPECT_EQ(hits(10), (Ids{"c", "b", "a"}));
  // A new seq moves the row's full-text entry with it: the newest comes
  // first again, also when the limit leaves only one.
  ASSERT_EQ(*db_->upsert_messages({msg("b", "c", 9, "word two again")}), 1u);
  EXPECT_EQ(hits(10), (Ids{"b", "c", "a"}));
  EXPECT_EQ(hits(1), (Ids{"b"}));
  ASSERT_EQ(*db_->upsert_messages({msg("a", "c", 7, "word one again")}), 1u);
  EXPECT_EQ(hits(2), (Ids{"b", "a"}));
  auto c = raw_connection(dir_.path(), *vault_);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM message_fts"), 3);
  // The replacement reaches the old row by rowid, not by scanning.
  auto plan = db::Stmt::prepare(c, "EXPLAIN QUERY PLAN DELETE FROM message_fts WHERE rowid = ?1 AND message_id = ?2");
  ASSERT_TRUE(plan.ok());
  ASSERT_TRUE(*plan->step());
  EXPECT_NE(plan->text(3)->find("VIRTUAL TABLE INDEX 0:="), std::string::npos) << *plan->text(3);
}

TEST_F(WriterTest, NewRowsMoveThroughTheIndexPartsInBulkWhenTheirRowidsPassAMultiple) {
  auto c = raw_connection(dir_.path(), *vault_);
  auto raw_insert = [&](int64_t rowid, const char* id, int seq) {
    ASSERT_TRUE(c.exec("INSERT INTO message (rowid, id, account_id, conversation_id, role, seq, created_at) VALUES (" +
                       std::to_string(rowid) + ", '" + id + "', 'acc', 'c', 0, " + std::to_string(seq) + ", 1)")
                    .ok());
  };
  // Rows per part: recent / middle / settled.
  auto parts = [&] {
    return std::to_string(scalar(c, "SELECT count(*) FROM message WHERE NOT settled")) + "/" +
           std::to_string(scalar(c, "SELECT count(*) FROM message WHERE settled = 2")) + "/" +
           std::to_string(scalar(c, "SELECT count(*) FROM message WHERE settled = 1"));
  };
  auto ids = [&] {
    std::vector<std::string> out;
    auto rows = db_->recent_messages("acc", "c", 20);
    EXPECT_TRUE(rows.ok()) << rows.error().chain();
    if (rows.ok())
      for (const auto& m : *rows) out.push_back(m.id);
    return out;
  };
  auto put = [&](std::vector<db::MessageRow> rows, uint64_t written) {
    auto n = db_->upsert_messages(rows);
    ASSERT_TRUE(n.ok()) << n.error().chain();
    EXPECT_EQ(*n, written);
  };
  raw_insert(db::kSettleEvery - 4, "early", 1);
  EXPECT_EQ(parts(), "0/0/1");  // a row of another writer takes the settled default
  put({msg("a", "c", 2), msg("b", "c", 3), msg("early", "c", 4)}, 3);
  EXPECT_EQ(parts(), "2/0/1");  // the update stays where it was
  put({msg("d", "c", 5), msg("e", "c", 5), msg("f", "c", 6)}, 3);
  EXPECT_EQ(parts(), "0/5/1");  // rowids up to kSettleEvery + 1: recent rows to the middle
  put({msg("g", "c", 5)}, 1);
  EXPECT_EQ(parts(), "1/5/1");
  // As one index gives them: seq, then rowid.
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "early", "g", "e", "d", "f"}));
  raw_insert(db::kMiddleEvery - 2, "late", 5);
  put({msg("h", "c", 7), msg("i", "c", 5)}, 2);
  EXPECT_EQ(parts(), "0/0/10");  // rowids up to kMiddleEvery: every row settled
  put({msg("j", "c", 5)}, 1);
  EXPECT_EQ(parts(), "1/0/10");
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "early", "j", "i", "late", "g", "e", "d", "f", "h"}));
}

TEST_F(WriterTest, FailingRowRollsBackTheWholeBatch) {
  {
    auto c = raw_connection(dir_.path(), *vault_);
    // A trigger that fails with an ordinary error for one id.
    ASSERT_TRUE(c.exec("CREATE TRIGGER boom BEFORE INSERT ON message WHEN NEW.id = 'bad' "
                       "BEGIN SELECT abs(-9223372036854775807 - 1); END")
                    .ok());
  }
  db::MessageRow withfile = msg("ok1", "c", 1, "keep");
  withfile.extra_json = R"({"files":[{"url":"https://h/x.png"}]})";
  auto r = db_->upsert_messages({withfile, msg("bad", "c", 2, "x"), msg("ok2", "c", 3, "y")});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "integer overflow");
  auto c = raw_connection(dir_.path(), *vault_);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM message"), 0);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM message_fts"), 0);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM attachment"), 0);
  // The writer is not left inside a transaction: the next batch commits.
  EXPECT_EQ(*db_->upsert_messages({withfile}), 1u);
  EXPECT_EQ(*db_->count_messages("acc"), 1);
}

TEST_F(WriterTest, LockedBatchFailsAndTheWriterGoesOn) {
  // Another connection holding the write lock makes BEGIN IMMEDIATE wait
  // out the busy time-out and fail; the writer must come out of it usable.
  auto c = raw_connection(dir_.path(), *vault_);
  ASSERT_TRUE(c.exec("PRAGMA busy_timeout = 0; BEGIN IMMEDIATE").ok());
  auto r = db_->upsert_messages({msg("a", "c", 1, "x")});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "database is locked");
  ASSERT_TRUE(c.exec("ROLLBACK").ok());
  EXPECT_EQ(*db_->upsert_messages({msg("a", "c", 1, "x")}), 1u);
}

// One attachment row through the writes the downloads make: each case
// brings a fresh row (its own message and address) through `before`, then
// applies `act` and checks the row that results.
TEST_F(WriterTest, AttachmentWrites) {
  enum class Op { Claim, ResetDownloading, Reclaim, PatchDownloaded, ClearPath, EmptyPatch, RewriteMessage };
  struct Case {
    const char* name;
    std::optional<int64_t> size;  // as the message announces it
    std::vector<Op> before;
    std::optional<Op> act;
    std::optional<bool> claimed;  // what a Claim act answers
    int32_t state;
    int64_t done = 0;
    std::optional<std::string> local_path = std::nullopt;
    std::optional<std::string> etag = std::nullopt;
  };
  using enum Op;
  namespace st = db::attachment_state;
  const Case cases[] = {
      {"a file over the size limit is skipped on arrival", 30'000'000, {}, {}, {}, st::kSkipped},
      {"a queued row is claimed", {}, {}, Claim, true, st::kDownloading},
      {"a claimed row is not claimed twice", {}, {Claim}, Claim, false, st::kDownloading},
      {"a reset makes a claimed row claimable again", {}, {Claim, ResetDownloading}, Claim, true, st::kDownloading},
      {"reclaiming a row in download leaves it alone", {}, {Claim}, Reclaim, {}, st::kDownloading},
      {"a patch sets the columns it names", {}, {Claim}, PatchDownloaded, {}, st::kDownloaded, 10, "/files/x", "e"},
      {"clearing the path wins over a new path",
       {},
       {Claim, PatchDownloaded},
       ClearPath,
       {},
       st::kDownloaded,
       10,
       std::nullopt,
       "e"},
      {"an empty patch changes nothing",
       {},
       {Claim, PatchDownloaded},
       EmptyPatch,
       {},
       st::kDownloaded,
       10,
       "/files/x",
       "e"},
      {"writing the message again leaves a downloaded row",
       {},
       {Claim, PatchDownloaded},
       RewriteMessage,
       {},
       st::kDownloaded,
       10,
       "/files/x",
       "e"},
      {"reclaiming a downloaded row starts it over",
       {},
       {Claim, PatchDownloaded},
       Reclaim,
       {},
       st::kReclaimed,
       0,
       std::nullopt,
       "e"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = "https://h/" + std::to_string(++n);
    db::MessageRow m = msg("m" + std::to_string(n), "c", 1);
    m.extra_json =
        R"({"files":[{"url":")" + url + "\"" + (c.size ? ",\"size\":" + std::to_string(*c.size) : "") + "}]}";
    ASSERT_EQ(*db_->upsert_messages({m}), 1u);
    const std::string id = db::attachment_id_from_url(url);
    auto apply = [&](Op op) -> std::optional<bool> {
      db::AttachmentPatch p;
      switch (op) {
        case Claim: return *db_->try_claim_attachment(id);
        case ResetDownloading: EXPECT_EQ(*db_->reset_downloading_attachments(), 1u); break;
        case Reclaim: EXPECT_TRUE(db_->reclaim_attachment(id).ok()); break;
        case PatchDownloaded:
          p.state = st::kDownloaded;
          p.done = 10;
          p.local_path = "/files/x";
          p.downloaded_at = 99;
          p.etag = "e";
          EXPECT_TRUE(db_->update_attachment(id, p).ok());
          break;
        case ClearPath:
          p.clear_local_path = true;
          p.local_path = "/ignored";
          EXPECT_TRUE(db_->update_attachment(id, p).ok());
          break;
        case EmptyPatch: EXPECT_TRUE(db_->update_attachment(id, p).ok()); break;
        case RewriteMessage: EXPECT_EQ(*db_->upsert_messages({m}), 1u); break;
      }
      return std::nullopt;
    };
    for (Op op : c.before) apply(op);
    if (c.act) {
      EXPECT_EQ(apply(*c.act), c.claimed);
    }
    const auto row = **db_->get_attachment(id);
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(row.done, c.done);
    EXPECT_EQ(row.local_path, c.local_path);
    EXPECT_EQ(row.etag, c.etag);
    EXPECT_EQ(*db_->reset_downloading_attachments(), c.state == st::kDownloading ? 1u : 0u);
  }
}

// Writes over the whole attachment table.
TEST_F(WriterTest, AttachmentTableWrites) {
  db::MessageRow m = msg("m", "c", 1);
  m.extra_json = R"({"files":[{"url":"https://h/a","size":300},{"url":"https://h/b"}]})";
  ASSERT_EQ(*db_->upsert_messages({m}), 1u);
  const std::string a = db::attachment_id_from_url("https://h/a");
  // A patch for a row that does not exist writes nothing and is no error.
  db::AttachmentPatch done;
  done.state = db::attachment_state::kDownloaded;
  ASSERT_TRUE(db_->update_attachment("no-such-id", done).ok());
  EXPECT_EQ(*db_->files_bytes_used(), 0);
  // Only downloaded rows count toward the files' bytes, by their size.
  ASSERT_TRUE(db_->update_attachment(a, done).ok());
  EXPECT_EQ(*db_->files_bytes_used(), 300);
  // The same row twice in one list is written once.
  db::AttachmentRow manual;
  manual.id = "manual-id";
  manual.message_id = "manual";
  manual.account_id = "local";
  manual.url = "https://h/m";
  EXPECT_EQ(*db_->upsert_attachments({manual, manual}), 1u);
  EXPECT_EQ(*db_->clear_attachment_rows(), 3u);
  EXPECT_EQ(*db_->files_bytes_used(), 0);
}

TEST_F(WriterTest, ConversationStateMetaAndClearingTheArchive) {
  ASSERT_TRUE(db_->upsert_synced_until("acc", "c", 10).ok());
  ASSERT_TRUE(db_->upsert_synced_until("acc", "c", 4).ok());
  auto c = raw_connection(dir_.path(), *vault_);
  EXPECT_EQ(scalar(c, "SELECT synced_until_seq FROM conversation_state"), 10);
  EXPECT_EQ(**db_->last_read_seq("acc", "c"), 0);
  EXPECT_EQ(*db_->last_read_seq("acc", "none"), std::nullopt);

  // A cursor that is no number: the account's highest seq, or 0.
  ASSERT_TRUE(db_->meta_set("sync_cursor:acc", "12x").ok());
  ASSERT_TRUE(db_->mark_cloud_expired("acc", "d").ok());
  EXPECT_EQ(scalar(c, "SELECT synced_until_seq FROM conversation_state WHERE conversation_id='d'"), 0);
  ASSERT_EQ(*db_->upsert_messages({msg("m", "c", 40)}), 1u);
  ASSERT_TRUE(db_->mark_cloud_expired("acc", "e").ok());
  EXPECT_EQ(scalar(c, "SELECT synced_until_seq FROM conversation_state WHERE conversation_id='e'"), 40);
  ASSERT_TRUE(db_->set_sync_cursor("acc", 77).ok());
  ASSERT_TRUE(db_->mark_cloud_expired("acc", "c").ok());
  EXPECT_EQ(scalar(c, "SELECT synced_until_seq FROM conversation_state WHERE conversation_id='c'"), 77);
  EXPECT_EQ(scalar(c, "SELECT cloud_expired FROM conversation_state WHERE conversation_id='c'"), 1);

  ASSERT_TRUE(db_->meta_set("tray_hint_shown", "1").ok());
  ASSERT_TRUE(db_->clear_all_archive().ok());
  for (const char* t : {"message", "message_fts", "attachment", "conversation_state"})
    EXPECT_EQ(scalar(c, std::string("SELECT count(*) FROM ") + t), 0) << t;
  EXPECT_EQ(**db_->meta_get("tray_hint_shown"), "1");
  EXPECT_EQ(**db_->meta_get("sync_cursor:acc"), "77");
}

TEST_F(WriterTest, FlushCheckpointsAndReportsAnIncompleteCheckpoint) {
  ASSERT_EQ(*db_->upsert_messages({msg("a", "c", 1, "x")}), 1u);
  ASSERT_TRUE(db_->flush().ok());
  EXPECT_EQ(std::filesystem::file_size(dir_.path() / "bv.db-wal"), 0u);

  // A reader holding an old snapshot keeps the log from being emptied.
  auto c = raw_connection(dir_.path(), *vault_);
  ASSERT_TRUE(c.exec("PRAGMA busy_timeout = 0").ok());
  ASSERT_TRUE(c.exec("BEGIN").ok());
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM message"), 1);
  ASSERT_EQ(*db_->upsert_messages({msg("b", "c", 2, "y")}), 1u);
  auto r = db_->flush();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "wal checkpoint did not complete");
  ASSERT_TRUE(c.exec("COMMIT").ok());
  EXPECT_TRUE(db_->flush().ok());
}

TEST_F(WriterTest, ManyThreadsWriteAndEachGetsItsOwnAnswer) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i)
        if (auto r = db_->upsert_messages({msg(std::to_string(t) + "-" + std::to_string(i), "c", i)});
            r.ok() && *r == 1)
          ok++;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 160);
  EXPECT_EQ(*db_->count_messages("acc"), 160);
}

TEST_F(WriterTest, EndedWriterAnswersDbWriterStopped) {
  db_->stop_writer_for_testing();
  EXPECT_EQ(db_->upsert_messages({msg("a", "c", 1)}).error().chain(), "db writer stopped");
  EXPECT_EQ(db_->flush().error().chain(), "db writer stopped");
  EXPECT_EQ(db_->meta_set("k", "v").error().chain(), "db writer stopped");
  EXPECT_EQ(db_->try_claim_attachment("x").error().chain(), "db writer stopped");
  // Reads go on.
  EXPECT_EQ(*db_->count_messages("acc"), 0);
}

}  // namespace
}  // namespace bv::testing
