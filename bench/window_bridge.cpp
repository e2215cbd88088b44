// Bridge round trip in the real window: an echo command through
// window.__BRIVANE__.invoke, and a real asynchronous command (boot_status
// through the program's dispatcher and worker pool, counting the messages of
// a 200-message store), next to a bare message (a script message handler
// beside the bridge's that answers at once with the text it was sent), N/2 of
// each in alternating blocks in the same page, in three runs of the harness.
// Per-call figures come from the host's clock: the harness stamps each
// message's arrival, and in a sequential loop the gap between two arrivals is
// one whole round trip. The page's clock (1 ms steps) gives only the means.
// Goal: the bridge within 1.1 x the bare message at p50 and at p99: each
// run's ratio of bridge to bare (the same page, blocks interleaved), the
// median of the runs' ratios. The command's ratios to the bare message are
// taken the same way and printed beside it (no goal: they show what a page
// call costs on the whole path). Each side's p99 must rest on at least 200
// samples (gaps at or beyond it, as the harness counts them); a run with
// fewer on any side fails.
//
//   xvfb-run -a dbus-run-session -- build/bench/bench_window_bridge [N] [runs]   (N: 60,000)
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
  std::string failed;
  for (int i = 0; i < 6000 && line.empty() && failed.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::istringstream in(read_file(root / "status.log"));
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("page:bench ", 0) == 0) line = l.substr(11);
      if (l.rfind("page:fail", 0) == 0) failed = l;
    }
  }
  if (!failed.empty()) std::fprintf(stderr, "%s\n", failed.c_str());
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fs::remove_all(root);
  auto j = bv::Json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.contains("host_clock") || !j["host_clock"]["bridge"].contains("p50") ||
      !j["host_clock"]["raw"].contains("p50") || !j["host_clock"]["command"].contains("p50") ||
      !j["host_clock"]["bridge"].contains("p99_tail")) {
    std::fprintf(stderr, "no result: %s\n", line.c_str());
    return std::nullopt;
  }
  return j;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Side {
  std::vector<double> p50, p99;
  void add(const bv::Json& figures) {
    p50.push_back(figures["p50"].get<double>());
    p99.push_back(figures["p99"].get<double>());
  }
};

void print_side(const char* name, const bv::Json& f) {
  std::printf("%s %d gaps, p50 %.4f p95 %.4f p99 %.4f (on %d at or beyond) mean %.4f max %.2f", name,
              f["calls"].get<int>(), f["p50"].get<double>(), f["p95"].get<double>(), f["p99"].get<double>(),
              f["p99_tail"].get<int>(), f["mean"].get<double>(), f["max"].get<double>());
}

// The fewest samples a side's p99 may rest on.
constexpr int kTail = 200;

}  // namespace

int main(int argc, char** argv) {
  // 60,000: 30,000 calls a side (bare message, echo, command) in 10 blocks,
  // about 29,990 gaps a side (a block's first call ends none unless the
  // block before was of its kind), about 300 of them at or beyond p99;
  // 90,000 calls in all.
  const std::string n = argc > 1 ? argv[1] : "60000";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  double load = 0;
  getloadavg(&load, 1);
  Side bridge, raw, command;
  std::vector<double> r50, r99, c50, c99;
  int fewest_tail = 1 << 30;
  for (int r = 0; r < runs; ++r) {
    auto j = run_once(n);
    if (!j) return 1;
    const auto& b = (*j)["host_clock"]["bridge"];
    const auto& w = (*j)["host_clock"]["raw"];
    const auto& c = (*j)["host_clock"]["command"];
    const int tail = std::min({b["p99_tail"].get<int>(), w["p99_tail"].get<int>(), c["p99_tail"].get<int>()});
    std::printf("run %d: per call (ms), ", r + 1);
    print_side("echo", b);
    std::printf(" | ");
    print_side("boot_status", c);
    std::printf(" | ");
    print_side("bare message", w);
    std::printf(" | page clock means %.4f / %.4f / %.4f\n", (*j)["page_mean"]["bridge"].get<double>(),
                (*j)["page_mean"]["command"].get<double>(), (*j)["page_mean"]["raw"].get<double>());
    std::fflush(stdout);
    if (tail < kTail) {
      std::fprintf(stderr, "a side's p99 rests on %d samples, fewer than %d: run more calls\n", tail, kTail);
      return 1;
    }
    fewest_tail = std::min(fewest_tail, tail);
    bridge.add(b);
    raw.add(w);
    command.add(c);
    r50.push_back(bridge.p50.back() / raw.p50.back());
    r99.push_back(bridge.p99.back() / raw.p99.back());
    c50.push_back(command.p50.back() / raw.p50.back());
    c99.push_back(command.p99.back() / raw.p99.back());
  }
  double after = 0;
  getloadavg(&after, 1);
  std::printf(
      "command through the bridge (boot_status: dispatcher, worker pool, store) / bare message, median of %d runs: "
      "p50 ratio %.3f (%.4f / %.4f ms), p99 ratio %.3f (%.4f / %.4f ms)\n",
      runs, median(c50), median(command.p50), median(raw.p50), median(c99), median(command.p99), median(raw.p99));
  std::printf(
      "goal (median of %d runs, load average %.1f before, %.1f after; each side's p99 on at least %d samples): "
      "bridge <= 1.1 x bare message: p50 ratio %.3f (%.4f / %.4f ms), p99 ratio %.3f (%.4f / %.4f ms)\n",
      runs, load, after, fewest_tail, median(r50), median(bridge.p50), median(raw.p50), median(r99), median(bridge.p99),
      median(raw.p99));
  return 0;
}
