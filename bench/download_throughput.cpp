// Attachment download figures against nginx on loopback, next to curl in the
// same run: one 500 MB download (throughput, CPU time per MB, and the
// busiest 10 s of dl_progress events), and three concurrent 200 MB downloads
// (total throughput). Each case runs three rounds of interleaved legs,
// manager-curl-curl-manager; a round's ratio is curl's time over the
// manager's for its legs together, and the figures shown are medians over
// the rounds. Then one 200 MB download held to 10 MB/s by nginx shows the
// busiest 10 s of dl_progress events of a download that lasts longer than
// that. The last line gives the goal and the median ratios.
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
#include "core/events.h"
#include "core/http/http_client.h"
#include "core/key_vault.h"
#include "download/download_manager.h"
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

// Three rounds of manager-curl-curl-manager over `urls`; medians over the
// rounds of each side's throughput (MB/s), CPU time per MB, progress events
// and the throughput ratio.
struct Compared {
  double manager_mbs = 0, curl_mbs = 0, manager_cpu = 0, curl_cpu = 0, ratio = 0;
  size_t events = 0;
};

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Compared compare(const std::vector<std::string>& urls, double mb, const fs::path& app_dir, const fs::path& out) {
  std::vector<double> m_mbs, c_mbs, m_cpu, c_cpu, ratios, events;
  for (int round = 0; round < 3; ++round) {
    const Run m1 = manager(urls, app_dir);
    const Run c1 = curls(urls, out);
    const Run c2 = curls(urls, out);
    const Run m2 = manager(urls, app_dir);
    const double m = m1.seconds + m2.seconds, c = c1.seconds + c2.seconds;
    std::printf("  round %d: manager %.1f MB/s (%.2f s, %.2f s), curl %.1f MB/s (%.2f s, %.2f s): %.2fx\n", round + 1,
                2 * mb / m, m1.seconds, m2.seconds, 2 * mb / c, c1.seconds, c2.seconds, c / m);
    m_mbs.push_back(2 * mb / m);
    c_mbs.push_back(2 * mb / c);
    m_cpu.push_back(1000 * (m1.cpu + m2.cpu) / (2 * mb));
    c_cpu.push_back(1000 * (c1.cpu + c2.cpu) / (2 * mb));
    ratios.push_back(c / m);
    events.push_back(static_cast<double>(std::max(m1.events, m2.events)));
  }
  return {median_of(m_mbs), median_of(c_mbs),  median_of(m_cpu),
          median_of(c_cpu), median_of(ratios), static_cast<size_t>(median_of(events))};
}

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
  curls(three, out);
  const double mb1 = static_cast<double>(single_mb);
  std::printf("one %zu MB download\n", single_mb);
  const Compared one_dl = compare(one, mb1, *home / "app", out);
  std::printf("  median: curl -o %8.1f MB/s  cpu %.2f ms/MB\n", one_dl.curl_mbs, one_dl.curl_cpu);
  std::printf("  median: manager %8.1f MB/s  cpu %.2f ms/MB  (%.2fx curl)  dl_progress in the busiest 10 s: %zu\n",
              one_dl.manager_mbs, one_dl.manager_cpu, one_dl.ratio, one_dl.events);

  const double mb3 = 3.0 * static_cast<double>(each_mb);
  std::printf("three concurrent %zu MB downloads\n", each_mb);
  const Compared three_dl = compare(three, mb3, *home / "app", out);
  std::printf("  median: 3x curl %8.1f MB/s total  cpu %.2f ms/MB\n", three_dl.curl_mbs, three_dl.curl_cpu);
  std::printf("  median: manager %8.1f MB/s total  cpu %.2f ms/MB  (%.2fx curl)\n", three_dl.manager_mbs,
              three_dl.manager_cpu, three_dl.ratio);

  fs::create_hard_link(nginx.root() / "each.bin", nginx.root() / "slow" / "each.bin");
  Run slow = manager({nginx.url("/slow/each.bin")}, *home / "app");
  std::printf("one %zu MB download at 10 MB/s: %.1f s, dl_progress in the busiest 10 s: %zu (the gap allows 21)\n",
              each_mb, slow.seconds, slow.events);
  std::printf(
      "goal: manager >= 1.00x curl throughput; manager / curl, median of 3 rounds A-B-B-A: one %.2fx, three "
      "concurrent %.2fx\n",
      one_dl.ratio, three_dl.ratio);
  fs::remove_all(*home);
  return 0;
}
