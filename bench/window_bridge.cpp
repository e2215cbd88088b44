// Bridge round trip in the real window: per-call p50/p95/p99 over N calls of
// an echo command through window.__BRIVANE__.invoke, next to N bare messages
// to the same handler (answered at once), in the same page and run.
// Goal: p50 <= 0.3 ms and p99 <= 2 ms per call. The page's clock moves in
// steps of 1 ms: the exact figure is the mean (the median of this skewed
// distribution lies below it); per-call percentiles are in whole steps.
//
//   xvfb-run -a dbus-run-session -- build/bench/bench_window_bridge [N]
//
// Drives tests/window_gtk's harness (BV_WINDOW_HARNESS overrides its path).
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
}  // namespace

int main(int argc, char** argv) {
  const std::string n = argc > 1 ? argv[1] : "10000";
  const auto home = make_private_home("bv-bench-bridge");
  if (!home) return 1;
  const fs::path root = *home;
  setenv("BV_HARNESS_LOG", (root / "status.log").c_str(), 1);
  setenv("BV_HARNESS_APP_ID", "com.brivane.bench.bridge", 1);
  setenv("BV_HARNESS_PAGE", ("?bench=" + n).c_str(), 1);
  const std::string harness = harness_path().string();
  char* args[] = {const_cast<char*>(harness.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, harness.c_str(), nullptr, nullptr, args, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", harness.c_str());
    return 1;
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
  if (line.empty()) {
    std::fprintf(stderr, "no result\n");
    return 1;
  }
  std::printf("bridge round trip (ms; raw = bare message to the same handler): %s\n", line.c_str());
  const auto j = bv::Json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.contains("bridge")) return 1;
  const double p50 = j["bridge"]["p50"].get<double>(), p99 = j["bridge"]["p99"].get<double>();
  const double mean = j["bridge"]["mean"].get<double>(), raw = j["raw"]["mean"].get<double>();
  std::printf("goal: p50 <= 0.3 ms (mean %.4f >= p50, ratio %.2f; step-rounded p50 %.0f), p99 <= 2 ms (%.0f, ratio %.2f); "
              "mean over a bare message %.4f ms\n",
              mean, mean / 0.3, p50, p99, p99 / 2, mean - raw);
  return 0;
}
