// Many small attachment downloads against nginx on loopback, next to curl in
// the same run: 1,000 files of 4 KiB each, fetched by the download manager
// (every URL started as the page starts one, without a size; three jobs at
// a time) and by one curl process fetching the same URLs three at a time
// (--parallel --parallel-max 3). Three rounds of interleaved legs,
// manager-curl-curl-manager; a round's ratio is the manager's files per
// second over curl's for its legs together. The last line gives the goal
// and the median ratio.
// Run by hand: build/bench/bench_download_small_files [files] [KiB each]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "../tests/download/nginx_server.h"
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

// Counts dl_done events.
struct Done final : bv::EventSink {
  std::mutex mu;
  std::condition_variable cv;
  size_t n = 0;
  void emit(std::string_view event, std::string) override {
    if (event != "dl_done") return;
    {
      std::lock_guard<std::mutex> l(mu);
      ++n;
    }
    cv.notify_all();
  }
  bool wait_for(size_t want, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, limit, [&] { return n >= want; });
  }
};

// One curl process, three transfers at a time; seconds.
double curls(const std::vector<std::string>& urls, const fs::path& out_dir) {
  fs::remove_all(out_dir);
  fs::create_directories(out_dir);
  const fs::path config = out_dir / "curl.cfg";
  {
    std::ofstream cfg(config);
    for (size_t i = 0; i < urls.size(); ++i)
      cfg << "url = \"" << urls[i] << "\"\noutput = \"" << (out_dir / ("f" + std::to_string(i))).string() << "\"\n";
  }
  const auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execlp("curl", "curl", "-s", "--parallel", "--parallel-max", "3", "-K", config.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  for (size_t i = 0; i < urls.size(); ++i)
    if (!fs::exists(out_dir / ("f" + std::to_string(i)))) {
      std::fprintf(stderr, "curl left out %s\n", urls[i].c_str());
      std::exit(1);
    }
  return s;
}

// The download manager over a fresh store; the URLs are queued first, the
// time runs from the scheduler's start to the last dl_done. Seconds.
double manager(const std::vector<std::string>& urls, const fs::path& app_dir) {
  fs::remove_all(app_dir);
  auto db = bv::db::Db::open(app_dir / "data", std::make_shared<Vault>()).value();
  auto http = bv::http::Client::create().value();
  Done done;
  auto m = bv::download::DownloadManager::create(&done, db, http, app_dir);
  for (const auto& u : urls) (void)m->start(u, "small.bin", std::nullopt, std::nullopt, std::nullopt).value();
  const auto t0 = Clock::now();
  m->spawn();
  if (!done.wait_for(urls.size(), std::chrono::seconds(3'600))) {
    std::fprintf(stderr, "the manager did not finish\n");
    std::exit(1);
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  m->shutdown(std::chrono::seconds(30));
  return s;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1'000;
  const size_t kib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4;
  auto home = make_private_home("bv-bench-small");
  if (!home) return 1;
  bv::testing::NginxServer nginx(*home / "nginx");
  std::vector<std::string> urls;
  const std::string body(kib * 1024, 's');
  for (size_t i = 0; i < files; ++i) {
    const std::string name = "s" + std::to_string(i) + ".bin";
    std::ofstream(nginx.root() / name, std::ios::binary) << body;
    urls.push_back(nginx.url("/" + name));
  }
  const fs::path out = *home / "out";
  curls(urls, out);  // warms the page cache and nginx

  std::printf("%zu files of %zu KiB\n", files, kib);
  std::vector<double> m_fps, c_fps, ratios;
  for (int round = 0; round < 3; ++round) {
    const double m1 = manager(urls, *home / "app");
    const double c1 = curls(urls, out);
    const double c2 = curls(urls, out);
    const double m2 = manager(urls, *home / "app");
    const double n = 2.0 * static_cast<double>(files);
    const double m = n / (m1 + m2), c = n / (c1 + c2);
    std::printf("  round %d: manager %.1f files/s (%.2f s, %.2f s), curl %.1f files/s (%.2f s, %.2f s): %.2fx\n",
                round + 1, m, m1, m2, c, c1, c2, m / c);
    m_fps.push_back(m);
    c_fps.push_back(c);
    ratios.push_back(m / c);
  }
  std::printf("  median: manager %.1f files/s, curl three at a time %.1f files/s\n", median_of(m_fps),
              median_of(c_fps));
  std::printf("goal: manager >= 0.50x curl files/s; manager / curl, median of 3 rounds A-B-B-A: %.2fx\n",
              median_of(ratios));
  fs::remove_all(*home);
  return 0;
}
