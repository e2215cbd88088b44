/*
 * Forks a child that writes message batches to a store without end, kills it with SIGKILL and
 * checks what is left on disk. The child puts a batch number into a pipe after the write has
 * returned success, so a number the parent reads stands for 200 rows that must survive. The parent
 * inspects the file through a raw keyed connection first and then opens the store normally.
 */
#include <signal.h>
#include <sys/wait.h>

#include <set>

#include "fixture.h"

namespace bv::testing {
namespace {

std::vector<db::MessageRow> batch(int n) {
  std::vector<db::MessageRow> rows;
  for (int i = 0; i < 200; ++i) {
    // The dash ends the batch number, so LIKE 'b1-%' matches b1-0 to b1-199 but nothing of batch
    // 10.
    db::MessageRow m = msg("b" + std::to_string(n) + "-" + std::to_string(i), "c" + std::to_string(i % 7), n * 1000 + i,
                           "消息 message number " + std::to_string(i) + " of batch" + std::to_string(n));
    // One file per message, so the attachment and message counts can be compared at the end.
    m.extra_json =
        R"({"files":[{"url":"https://h/)" + std::to_string(n) + "/" + std::to_string(i) + R"(","size":10}]})";
    rows.push_back(std::move(m));
  }
  return rows;
}

// A child ingesting batches is killed with SIGKILL mid-way. On reopen the
// database is intact and every batch that was answered as written is there.
TEST(CrashSafety, KilledIngestLosesNothingAnswered) {
  TempDir tmp;
  auto vault = std::make_shared<FixedVault>();
  { ASSERT_TRUE(db::Db::open(tmp.path(), vault).ok()); }  // key and schema first

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    auto db = db::Db::open(tmp.path(), vault);
    // _exit skips the destructors and exit handlers inherited from the parent's test run.
    if (!db.ok()) _exit(2);
    for (int n = 0;; ++n) {
      auto r = (*db)->upsert_messages(batch(n));
      if (!r.ok() || *r != 200) _exit(3);
      if (write(fds[1], &n, sizeof n) != sizeof n) _exit(4);
    }
  }
  // While the parent held a write end, read would never report end of file and the last drain loop
  // would hang.
  close(fds[1]);
  std::set<int> answered;
  int n = 0;
  while (answered.size() < 25 && read(fds[0], &n, sizeof n) == sizeof n) answered.insert(n);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  while (read(fds[0], &n, sizeof n) == sizeof n) answered.insert(n);
  close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);
  ASSERT_GE(answered.size(), 25u);

  {
    auto c = raw_connection(tmp.path(), *vault);
    EXPECT_EQ(text_scalar(c, "PRAGMA integrity_check"), "ok");
    auto st = db::Stmt::prepare(c, "PRAGMA cipher_integrity_check");
    ASSERT_TRUE(st.ok());
    auto row = st->step();
    ASSERT_TRUE(row.ok());
    EXPECT_FALSE(*row) << "cipher_integrity_check reported: " << *st->text(0);
    for (int b : answered) {
      EXPECT_EQ(scalar(c, "SELECT count(*) FROM message WHERE id LIKE 'b" + std::to_string(b) + "-%'"), 200)
          << "batch " << b;
    }
    // A batch cut off before its answer must not leave rows without their index entries or
    // attachments.
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM message"), scalar(c, "SELECT count(*) FROM message_fts"));
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM message"), scalar(c, "SELECT count(*) FROM attachment"));
  }
  auto db = db::Db::open(tmp.path(), vault);
  ASSERT_TRUE(db.ok()) << db.error().chain();
  EXPECT_EQ((*db)->search("acc", "消息 batch" + std::to_string(*answered.begin()), 500)->size(), 200u);
}

}  // namespace
}  // namespace bv::testing
