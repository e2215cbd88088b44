// Attachment download figures against nginx on loopback, next to curl in the
// same run: one 500 MB download (throughput, CPU time per MB, and the
// busiest 10 s of dl_progress events), and three concurrent 200 MB downloads
// (total throughput). Each side runs twice; the better run is shown. Last,
// one 200 MB download held to 10 MB/s by nginx shows the busiest 10 s of
// dl_progress events of a download that lasts longer than that.
// Run by hand: build/bench/bench_download_throughput [MB single] [MB each of three]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/download/nginx_server.h"
#include "core/db/attachments.h"
#include "core/db/db.h"
#include "core/http/http_client.h"
#include "download/download_manager.h"
#include "platform/platform.h"
#include "private_home.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Vault final : bv::KeyVault {
  bv::Result<std::vector<uint8_t>> wrapping_key() override { return std::vector<uint8_t>(32, 7); }
};

struct ProgressTimes final : bv::EventSink {
  std::mutex mu;
  std::vector<Clock::time_point> at;
  void emit(std::string_view event, std::string) override {
    if (event != "dl_progress") return;
    std::lock_guard<std::mutex> l(mu);
    at.push_back(Clock::now());
  }
  size_t busiest_10s() {
    std::lock_guard<std::mutex> l(mu);
    size_t best = 0;
    for (size_t i = 0, j = 0; j < at.size(); ++j) {
      while (at[j] - at[i] > std::chrono::seconds(10)) ++i;
      best = std::max(best, j - i + 1);
    }
    return best;
  }
};

void write_random(const fs::path& p, size_t mb) {
  std::ofstream out(p, std::ios::binary);
  std::vector<uint64_t> buf(1 << 17);  // 1 MB
  uint64_t x = 88172645463325252ull;
  for (size_t m = 0; m < mb; ++m) {
    for (auto& w : buf) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size() * 8));
  }
}

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
  double seconds = 0;
  double cpu = 0;
  size_t events = 0;
};

// curl -o for each URL at once.
Run curls(const std::vector<std::string>& urls, const fs::path& out_dir) {
  const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
  const auto t0 = Clock::now();
  std::vector<pid_t> pids;
  for (size_t i = 0; i < urls.size(); ++i) {
    const std::string out = (out_dir / ("curl" + std::to_string(i))).string();
    pid_t pid = fork();
    if (pid == 0) {
      execlp("curl", "curl", "-s", "-o", out.c_str(), urls[i].c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    pids.push_back(pid);
  }
  for (pid_t p : pids) waitpid(p, nullptr, 0);
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu0;
  for (size_t i = 0; i < urls.size(); ++i) fs::remove(out_dir / ("curl" + std::to_string(i)));
  return r;
}

// The download manager over a fresh store, every URL started at once.
Run manager(const std::vector<std::string>& urls, const fs::path& app_dir) {
  fs::remove_all(app_dir);
  auto db = bv::db::Db::open(app_dir / "data", std::make_shared<Vault>()).value();
  auto http = bv::http::Client::create().value();
  ProgressTimes sink;
  auto m = bv::download::DownloadManager::create(&sink, db, http, app_dir);
  std::vector<std::string> ids;
  for (const auto& u : urls) ids.push_back(m->start(u, "bench.bin", std::nullopt, 0, std::nullopt).value());
  const double cpu0 = cpu_seconds(RUSAGE_SELF);
  const auto t0 = Clock::now();
  m->spawn();
  for (;;) {
    size_t done = 0;
    for (const auto& id : ids) {
      auto row = db->get_attachment(id);
      if (row && *row && (*row)->state == bv::db::attachment_state::kDownloaded) ++done;
      else if (row && *row && (*row)->state >= bv::db::attachment_state::kSkipped) {
        std::fprintf(stderr, "download %s ended in state %d\n", id.c_str(), (*row)->state);
        std::exit(1);
      }
    }
    if (done == ids.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
  r.events = sink.busiest_10s();
  m->shutdown(std::chrono::seconds(30));
  return r;
}

Run best(const Run& a, const Run& b) { return a.seconds <= b.seconds ? a : b; }

}  // namespace

int main(int argc, char** argv) {
  const size_t single_mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
  const size_t each_mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
  auto home = make_private_home("bv-bench-download");
  if (!home) return 1;
  bv::testing::NginxServer nginx(*home / "nginx", "10m");
  write_random(nginx.root() / "single.bin", single_mb);
  write_random(nginx.root() / "each.bin", each_mb);
  std::vector<std::string> three;
  for (int i = 0; i < 3; ++i) {
    fs::create_hard_link(nginx.root() / "each.bin", nginx.root() / ("each" + std::to_string(i) + ".bin"));
    three.push_back(nginx.url("/each" + std::to_string(i) + ".bin"));
  }
  const std::vector<std::string> one{nginx.url("/single.bin")};
  const fs::path out = *home / "out";
  fs::create_directories(out);

  curls(one, out);  // warms the page cache
  Run c1 = best(curls(one, out), curls(one, out));
  Run m1 = best(manager(one, *home / "app"), manager(one, *home / "app"));
  const double mb1 = static_cast<double>(single_mb);
  std::printf("one %zu MB download\n", single_mb);
  std::printf("  curl -o   %8.1f MB/s  cpu %.2f ms/MB\n", mb1 / c1.seconds, 1000 * c1.cpu / mb1);
  std::printf("  manager   %8.1f MB/s  cpu %.2f ms/MB  (%.2fx curl)  dl_progress in the busiest 10 s: %zu\n",
              mb1 / m1.seconds, 1000 * m1.cpu / mb1, c1.seconds / m1.seconds, m1.events);

  Run c3 = best(curls(three, out), curls(three, out));
  Run m3 = best(manager(three, *home / "app"), manager(three, *home / "app"));
  const double mb3 = 3.0 * static_cast<double>(each_mb);
  std::printf("three concurrent %zu MB downloads\n", each_mb);
  std::printf("  3x curl   %8.1f MB/s total\n", mb3 / c3.seconds);
  std::printf("  manager   %8.1f MB/s total  (%.2fx curl)  cpu %.2f ms/MB\n", mb3 / m3.seconds, c3.seconds / m3.seconds,
              1000 * m3.cpu / mb3);

  fs::create_hard_link(nginx.root() / "each.bin", nginx.root() / "slow" / "each.bin");
  Run slow = manager({nginx.url("/slow/each.bin")}, *home / "app");
  std::printf("one %zu MB download at 10 MB/s: %.1f s, dl_progress in the busiest 10 s: %zu (the gap allows 21)\n",
              each_mb, slow.seconds, slow.events);
  fs::remove_all(*home);
  return 0;
}
