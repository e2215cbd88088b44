// Bridge round trip in the real window: an echo command through
// window.__BRIVANE__.invoke next to a bare message (a script message handler
// beside the bridge's that answers at once with the text it was sent), N of
// each in alternating blocks in the same page, in three runs of the harness.
// Per-call figures come from the host's clock: the harness stamps each
// message's arrival, and in a sequential loop the gap between two arrivals is
// one whole round trip. The page's clock (1 ms steps) gives only the means.
// Goal: the bridge within 1.1 x the bare message at p50 and at p99: each
// run's ratio of bridge to bare (the same page, blocks interleaved), the
// median of the runs' ratios.
//
//   xvfb-run -a dbus-run-session -- build/bench/bench_window_bridge [N] [runs]   (N: 40,200)
//
// Drives tests/window_gtk's harness (BV_WINDOW_HARNESS overrides its path).
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.h"
#include "private_home.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {
fs::path harness_path() {
  if (const char* p = getenv("BV_WINDOW_HARNESS")) return p;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests/window_gtk/bv_window_harness";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One run of the harness; the page's result line, or nothing.
std::optional<bv::Json> run_once(const std::string& n) {
  const auto home = make_private_home("bv-bench-bridge");
  if (!home) return std::nullopt;
  const fs::path root = *home;
  setenv("BV_HARNESS_LOG", (root / "status.log").c_str(), 1);
  setenv("BV_HARNESS_APP_ID", "com.brivane.bench.bridge", 1);
  setenv("BV_HARNESS_PAGE", ("?bench=" + n).c_str(), 1);
  const std::string harness = harness_path().string();
  char* args[] = {const_cast<char*>(harness.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, harness.c_str(), nullptr, nullptr, args, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", harness.c_str());
    return std::nullopt;
  }
  std::string line;
  for (int i = 0; i < 6000 && line.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::istringstream in(read_file(root / "status.log"));
    for (std::string l; std::getline(in, l);)
      if (l.rfind("page:bench ", 0) == 0) line = l.substr(11);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fs::remove_all(root);
  auto j = bv::Json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.contains("host_clock") || !j["host_clock"]["bridge"].contains("p50") ||
      !j["host_clock"]["raw"].contains("p50")) {
    std::fprintf(stderr, "no result: %s\n", line.c_str());
    return std::nullopt;
  }
  return j;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // 40,200 calls: 20,100 a side in 10 blocks, whose 20,090 gaps (a block's
  // first call ends none) give each side's p99 the 200 slowest calls.
  const std::string n = argc > 1 ? argv[1] : "40200";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  double load = 0;
  getloadavg(&load, 1);
  std::vector<double> p50, p99, raw50, raw99, r50, r99;
  for (int r = 0; r < runs; ++r) {
    auto j = run_once(n);
    if (!j) return 1;
    const auto& b = (*j)["host_clock"]["bridge"];
    const auto& w = (*j)["host_clock"]["raw"];
    std::printf(
        "run %d: %d calls each (p99 on the slowest %d); per call (ms), bridge p50 %.4f p95 %.4f p99 %.4f mean %.4f max "
        "%.2f | "
        "bare message p50 %.4f p95 %.4f p99 %.4f mean %.4f max %.2f | page clock means %.4f / %.4f\n",
        r + 1, b["calls"].get<int>(), std::min(b["calls"].get<int>(), w["calls"].get<int>()) / 100,
        b["p50"].get<double>(), b["p95"].get<double>(), b["p99"].get<double>(), b["mean"].get<double>(),
        b["max"].get<double>(), w["p50"].get<double>(), w["p95"].get<double>(), w["p99"].get<double>(),
        w["mean"].get<double>(), w["max"].get<double>(), (*j)["page_mean"]["bridge"].get<double>(),
        (*j)["page_mean"]["raw"].get<double>());
    std::fflush(stdout);
    p50.push_back(b["p50"].get<double>());
    p99.push_back(b["p99"].get<double>());
    raw50.push_back(w["p50"].get<double>());
    raw99.push_back(w["p99"].get<double>());
    r50.push_back(p50.back() / raw50.back());
    r99.push_back(p99.back() / raw99.back());
  }
  double after = 0;
  getloadavg(&after, 1);
  std::printf(
      "goal (median of %d runs, load average %.1f before, %.1f after): bridge <= 1.1 x bare message: "
      "p50 ratio %.3f (%.4f / %.4f ms), p99 ratio %.3f (%.4f / %.4f ms)\n",
      runs, load, after, median(r50), median(p50), median(raw50), median(r99), median(p99), median(raw99));
  return 0;
}
