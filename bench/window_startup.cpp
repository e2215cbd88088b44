// Start-up: from process start to the page's first log line, for the
// program's window (GApplication, persistent storage, embedded compressed
// assets, bridge) next to a bare WebKitGTK window loading the same files
// uncompressed from disk. Median and spread over N starts of each.
//
//   xvfb-run -a dbus-run-session -- build/bench/bench_window_startup [N]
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "private_home.h"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
fs::path harness_path() {
  if (const char* p = getenv("BV_WINDOW_HARNESS")) return p;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests/window_gtk/bv_window_harness";
}
fs::path page_folder() {
  if (const char* p = getenv("BV_WINDOW_HARNESS_PAGE")) return p;
  return fs::path(__FILE__).parent_path().parent_path() / "tests/window_gtk/page";
}

bool has_line(const fs::path& log, const std::string& prefix) {
  std::ifstream in(log);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

// Milliseconds from spawning to the first page line; -1 on a time-out.
double one_start(const fs::path& root, bool bare, int run) {
  const fs::path log = root / ("status-" + std::to_string(run) + (bare ? "-bare" : "") + ".log");
  setenv("BV_HARNESS_LOG", log.c_str(), 1);
  setenv("BV_HARNESS_APP_ID", ("com.brivane.bench.start" + std::to_string(run)).c_str(), 1);
  if (bare) setenv("BV_HARNESS_BARE", page_folder().c_str(), 1);
  else unsetenv("BV_HARNESS_BARE");
  const std::string harness = harness_path().string();
  char* args[] = {const_cast<char*>(harness.c_str()), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, harness.c_str(), nullptr, nullptr, args, environ) != 0) return -1;
  double ms = -1;
  while (Clock::now() - start < std::chrono::seconds(30)) {
    if (has_line(log, "page:loaded")) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return ms;
}
}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  const auto home = make_private_home("bv-bench-start");
  if (!home) return 1;
  const fs::path root = *home;
  for (bool bare : {false, true}) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) ms.push_back(one_start(root, bare, i));
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s median %7.1f ms  min %7.1f  max %7.1f  (n=%d)\n",
                bare ? "bare WebKitGTK window" : "program window", ms[ms.size() / 2], ms.front(), ms.back(), n);
  }
  fs::remove_all(root);
  return 0;
}
