// The scheduler, the commands' effects on running jobs, shutdown and the
// storage quota, over the real store.
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/loopback_server.h"
#include "fixture.h"

namespace bv::testing {
namespace {

TEST(DownloadScheduler, BootResetThenThreeJobsNewestFirst) {
  LoopbackServer server([](const HttpRequest& r, Conn& c) {
    c.hold();  // until released
    c.answer("200 OK", r.target);
  });
  Harness h;
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) {
    // the newest was left downloading by an earlier run
    const int32_t state = i == 39 ? db::attachment_state::kDownloading : db::attachment_state::kQueued;
    const std::string path = "/n" + std::to_string(i);
    ids.push_back(h.queue(server.url(path), "n.txt", static_cast<int64_t>(path.size()), 1'700'000'000'000 + i, state));
  }
  h.manager->spawn();
  ASSERT_TRUE(wait_until([&] { return server.open_now() == 3 && server.requests().size() == 3; }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.manager->pump_once().ok());  // no free slot: nothing starts
  std::vector<std::string> paths;
  for (auto& r : server.requests()) paths.push_back(r.target);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/n37", "/n38", "/n39"}));
  EXPECT_TRUE(LogLines::instance().contains("download boot: reset 1 downloading → pending"));

  server.release();
  for (int i = 0; i < 40; ++i) {
    auto row = h.settle(ids[i], db::attachment_state::kDownloaded);
    EXPECT_EQ(read_file(*row.local_path), "/n" + std::to_string(i));
  }
  EXPECT_EQ(server.requests().size(), 40u);
}

// A cancelled job keeps its row downloading until it has stopped, so no
// pass and no start() can put a second job on the same part file; once
// shutdown has begun nothing is claimed.
TEST(DownloadScheduler, CancelAndShutdownNeverDoubleAJob) {
  std::atomic<int> n{0};
  LoopbackServer server([&](const HttpRequest&, Conn& c) {
    if (n.fetch_add(1) == 0) c.answer("503 Service Unavailable", "busy");
    else c.answer("200 OK", "body");
  });
  auto t = fast_timings();
  t.http.backoff_unit = Millis(600'000);  // the job waits in its back-off until shutdown
  Harness h(t);
  const auto url = server.url("/c.bin");
  const auto id = h.queue(url, "c.bin", 4);
  h.manager->spawn();
  // Cancel only once the job has its 503 and waits in its back-off: a cancel
  // that reaches the transfer itself stops the job at once, which is another case.
  ASSERT_TRUE(wait_until([&] {
    return h.manager->running(id) &&
           LogLines::instance().contains(
               "brivane_windows::download::http download 5xx=503 Service Unavailable attempt=1");
  }));
  EXPECT_EQ(server.requests().size(), 1u);

  ASSERT_TRUE(h.manager->cancel(id).ok());
  ASSERT_TRUE(h.manager->start(url, "c.bin", 4, std::nullopt, std::nullopt).ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.manager->pump_once().ok());
  EXPECT_EQ(h.row(id).state, db::attachment_state::kDownloading);
  EXPECT_TRUE(h.manager->running(id));
  EXPECT_EQ(server.requests().size(), 1u);

  ASSERT_TRUE(h.manager->shutdown(Millis(60'000)));
  EXPECT_EQ(h.row(id).state, db::attachment_state::kQueued);
  h.manager->notify();
  ASSERT_TRUE(h.manager->pump_once().ok());
  EXPECT_FALSE(h.manager->running(id));
  EXPECT_EQ(h.row(id).state, db::attachment_state::kQueued);
  EXPECT_EQ(server.requests().size(), 1u);
}

// A stall is a failed attempt: the stalled rows wait their back-off while an
// older row gets a slot, and a row that stalled four times fails.
TEST(DownloadScheduler, StallingRowsDoNotStarveTheQueue) {
  LoopbackServer server([](const HttpRequest& r, Conn& c) {
    if (r.target == "/old") return (void)c.answer("200 OK", "old");
    c.hold();
  });
  Harness h;
  const auto old = h.queue(server.url("/old"), "old.txt", 3, 1'700'000'000'000);
  std::vector<std::string> stalling;
  for (int i = 0; i < 3; ++i)
    stalling.push_back(h.queue(server.url("/s" + std::to_string(i)), "s.txt", 10, 1'700'000'000'001 + i));
  h.manager->spawn();
  ASSERT_TRUE(wait_until([&] { return server.open_now() == 3 && server.count("GET") == 3; }));
  h.clock->advance(Millis(60'001));
  // The clock stands still: the stalled rows keep waiting, the old one runs.
  EXPECT_EQ(read_file(*h.settle(old, db::attachment_state::kDownloaded).local_path), "old");
  for (const auto& id : stalling) {
    auto row = h.settle(id, db::attachment_state::kQueued);
    EXPECT_EQ(row.retry, 1);
  }
  // Each later stall counts too, up to the fourth.
  ASSERT_TRUE(wait_until([&] {
    h.clock->advance(Millis(60'001));
    return std::all_of(stalling.begin(), stalling.end(), [&](const std::string& id) {
      return h.row(id).state == db::attachment_state::kFailed && !h.manager->running(id);
    });
  }));
  for (const auto& id : stalling) {
    EXPECT_EQ(h.row(id).retry, 4);
    EXPECT_TRUE(LogLines::instance().contains("download failed id=" + id + ": stalled 4 times"));
  }
}

// Servers that trickle (a byte at a time, never quiet for long) hold their
// slots only until the grace period has passed: an average below the least
// rate is a stall, so an older row on a good server gets a slot.
TEST(DownloadScheduler, TricklingServersDoNotHoldTheSlots) {
  LoopbackServer server([](const HttpRequest& r, Conn& c) {
    if (r.target == "/good") return (void)c.answer("200 OK", "good");
    if (!c.send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 300000\r\n\r\n")) return;
    while (c.send("x") && c.sleep(Millis(20))) {
    }
  });
  Harness h;
  const auto good = h.queue(server.url("/good"), "good.txt", 4, 1'700'000'000'000);
  std::vector<std::string> trickling;
  for (int i = 0; i < 3; ++i)
    trickling.push_back(h.queue(server.url("/t" + std::to_string(i)), "t.bin", 300'000, 1'700'000'000'001 + i));
  h.manager->spawn();
  ASSERT_TRUE(wait_until([&] {
    return std::all_of(trickling.begin(), trickling.end(), [&](const std::string& id) { return h.row(id).done > 0; });
  }));
  // Bytes keep coming, so this is no silence; but a few bytes in 31 s are
  // far below the least rate.
  h.clock->advance(Millis(31'000));
  EXPECT_EQ(read_file(*h.settle(good, db::attachment_state::kDownloaded).local_path), "good");
  for (const auto& id : trickling) {
    EXPECT_EQ(h.settle(id, db::attachment_state::kQueued).retry, 1);
    EXPECT_TRUE(LogLines::instance().contains("download too slow id=" + id + " "));
  }
}

// A job that ends wakes the scheduler: the freed slot is taken at once, not
// by the next periodic pass.
TEST(DownloadScheduler, AnEndedJobFreesItsSlotAtOnce) {
  LoopbackServer server([](const HttpRequest& r, Conn& c) { c.answer("200 OK", r.target); });
  auto t = fast_timings();
  t.pass_interval = Millis(600'000);  // only wakes start passes
  Harness h(t);
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    const std::string path = "/w" + std::to_string(i);
    ids.push_back(h.queue(server.url(path), "w.txt", static_cast<int64_t>(path.size()), 1'700'000'000'000 + i));
  }
  h.manager->spawn();
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(read_file(*h.settle(ids[i], db::attachment_state::kDownloaded).local_path), "/w" + std::to_string(i));
}

// A tmpfs of a few megabytes in a mount namespace of the calling thread (the
// threads it starts later share it; nothing shows outside the test).
class SmallDisk {
 public:
  SmallDisk() {
    if (::unshare(CLONE_NEWNS) != 0) fail("unshare(CLONE_NEWNS)");
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount --make-rprivate /");
    else if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=16m") != 0) fail("mount tmpfs");
    else mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  std::filesystem::path path() const { return dir_.path(); }

  // Fills the disk with files of 64 KiB, then smaller ones, until nothing
  // more fits.
  void fill() {
    for (size_t piece : {size_t(64 * 1024), size_t(4096), size_t(512), size_t(1)}) {
      const std::string bytes(piece, 'f');
      for (;;) {
        const auto p = dir_.path() / ("filler-" + std::to_string(fillers_.size()));
        std::ofstream out(p, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        fillers_.push_back(p);
        if (!out || std::filesystem::file_size(p) != piece) break;
      }
    }
  }
  // Frees the first 64 KiB piece.
  void free_one_piece() { std::filesystem::remove(fillers_.front()); }
  void empty() {
    for (const auto& p : fillers_) std::filesystem::remove(p);
  }

 private:
  void fail(const char* what) { why_not_ = std::string(what) + ": " + std::strerror(errno); }

  TempDir dir_{"bv-disk"};
  bool mounted_ = false;
  std::string why_not_;
  std::vector<std::filesystem::path> fillers_;
};

// When the disk fills mid-download the job fails, and its failure is
// recorded however full the disk is: the part file is given back first, and
// a state the store cannot take yet is written by a later pass. The row is
// never left downloading without a job.
TEST(DownloadScheduler, FullDiskFailsTheRowAndFreesItsPart) {
  for (bool some_room : {true, false}) {
    SCOPED_TRACE(some_room ? "64 KiB left" : "nothing left");
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no small disk to fill: " << disk.why_not();
    std::atomic<bool> gate{false};
    LoopbackServer server([&](const HttpRequest&, Conn& c) {
      wait_until([&] { return gate.load(); });
      c.answer("200 OK", pattern(300'000));
    });
    Harness h(fast_timings(), disk.path() / "app");
    const auto id = h.queue(server.url("/big.bin"), "big.bin", 300'000);
    const auto part = h.manager->part_path_for(h.row(id));
    h.manager->spawn();
    ASSERT_TRUE(wait_until([&] { return server.open_now() == 1; }));
    disk.fill();
    if (some_room) disk.free_one_piece();
    gate = true;
    ASSERT_TRUE(wait_until([&] { return !h.manager->running(id); }));
    EXPECT_FALSE(std::filesystem::exists(part));
    if (!some_room) {
      // Nothing to give back: the failure waits until there is room again.
      EXPECT_EQ(h.row(id).state, db::attachment_state::kDownloading);
      EXPECT_EQ(h.manager->unsettled(), 1u);
      EXPECT_TRUE(LogLines::instance().contains("download state id=" + id + " not written: "));
      disk.empty();
    }
    h.settle(id, db::attachment_state::kFailed);
    EXPECT_EQ(h.manager->unsettled(), 0u);
    EXPECT_TRUE(LogLines::instance().contains("download job " + id + ": write part: No space left on device"));
  }
}

TEST(DownloadStart, RequeueRules) {
  Harness h;
  const std::string url = "https://h/r.bin";
  const auto id = h.queue(url, "r.bin", 10);
  const auto file = h.final_path(id);
  auto patch = [&](int32_t state, bool with_file) {
    db::AttachmentPatch p;
    p.state = state;
    p.local_path = file.string();
    p.retry = 2;
    p.done = 10;
    ASSERT_TRUE(h.db->update_attachment(id, p).ok());
    if (with_file) write_file(file, "0123456789");
    else std::filesystem::remove(file);
  };
  // downloaded and present: nothing changes
  patch(db::attachment_state::kDownloaded, true);
  ASSERT_TRUE(h.manager->start(" " + url + "\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt).ok());
  EXPECT_EQ(h.row(id).state, db::attachment_state::kDownloaded);
  EXPECT_EQ(h.row(id).retry, 2);
  // downloaded but gone: queued, the old path stays until the new download
  patch(db::attachment_state::kDownloaded, false);
  ASSERT_TRUE(h.manager->start(url, std::nullopt, 12, std::nullopt, std::nullopt).ok());
  auto row = h.row(id);
  EXPECT_EQ(row.state, db::attachment_state::kQueued);
  EXPECT_EQ(row.local_path, file.string());
  EXPECT_EQ(row.size, 12);
  EXPECT_EQ(row.done, 0);
  EXPECT_EQ(row.retry, 0);
  // failed and reclaimed rows lose their path
  for (int32_t state : {db::attachment_state::kFailed, db::attachment_state::kReclaimed}) {
    patch(state, false);
    ASSERT_TRUE(h.manager->start(url, std::nullopt, std::nullopt, std::nullopt, std::nullopt).ok());
    row = h.row(id);
    EXPECT_EQ(row.state, db::attachment_state::kQueued);
    EXPECT_EQ(row.local_path, std::nullopt);
    EXPECT_EQ(row.retry, 0);
    EXPECT_EQ(row.size, 12);  // kept when no size is given
  }
}

TEST(DownloadQuota, ReclaimsTheOldestUntilTheExcessIsFreed) {
  LoopbackServer server([](const HttpRequest&, Conn& c) { c.answer("200 OK", std::string(1'000, 'n')); });
  Harness h;
  ASSERT_TRUE(h.db->meta_set("files_quota_bytes", "1200").ok());
  std::vector<std::string> old;
  for (int i = 0; i < 4; ++i) {
    const auto id = h.queue("https://h/old" + std::to_string(i), "o.bin", 100);
    const auto file = h.final_path(id);
    write_file(file, std::string(100, 'o'));
    db::AttachmentPatch p;
    p.state = db::attachment_state::kDownloaded;
    p.local_path = file.string();
    p.downloaded_at = 1'000 + i;
    p.done = 100;
    p.pinned = i == 0 ? 1 : 0;  // the oldest is pinned: never reclaimed
    ASSERT_TRUE(h.db->update_attachment(id, p).ok());
    old.push_back(id);
  }
  const auto fresh = h.queue(server.url("/new.bin"), "new.bin", 1'000);
  h.manager->spawn();
  h.settle(fresh, db::attachment_state::kDownloaded);
  // 1,400 bytes used, 200 over: the two oldest unpinned go
  ASSERT_TRUE(wait_until([&] { return h.row(old[2]).state == db::attachment_state::kReclaimed; }));
  const int32_t want[] = {db::attachment_state::kDownloaded, db::attachment_state::kReclaimed,
                          db::attachment_state::kReclaimed, db::attachment_state::kDownloaded};
  for (int i = 0; i < 4; ++i) {
    auto row = h.row(old[i]);
    EXPECT_EQ(row.state, want[i]) << i;
    EXPECT_EQ(std::filesystem::exists(h.final_path(old[i])), want[i] == db::attachment_state::kDownloaded) << i;
    if (want[i] == db::attachment_state::kReclaimed) {
      EXPECT_EQ(row.local_path, std::nullopt);
      EXPECT_EQ(row.done, 0);
    }
  }
  EXPECT_EQ(h.row(fresh).state, db::attachment_state::kDownloaded);
  EXPECT_TRUE(LogLines::instance().contains("quota reclaimed 2 files, freed=200B"));
}

}  // namespace
}  // namespace bv::testing
