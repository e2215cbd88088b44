// Start-up: from process start to the page's first log line.
//
//   tests/program_e2e/run_private.sh build/bench/bench_window_startup [N]
//
// (a virtual display, a private D-Bus session and an unlocked keyring: the
// program keeps its store key in the Secret Service). Interleaved, N times:
//  - the real program (build/brivane) against the development service on
//    127.0.0.1:8787 (started here when node is found), with a fresh profile
//    and with a warm one (the same profile started again). Its page writes
//    its start line right after asking the host for the version; the program
//    is timed to that request (the host logs page calls at trace level), and
//    also to the line itself reaching the day's log file, which the page's
//    logger sends only when its 200 ms batching timer fires;
//  - a bare WebKitGTK window (tests/window_gtk's harness in bare mode) loading
//    the program's own built page (build/web/dist) from disk: until the page's
//    start line on the console (outside the shell the version is answered at
//    once and the line goes straight to the console); this is the baseline;
//  - the same bare window loading the harness's two-file page: until its
//    first message (the cost of the web view alone).
// Resident memory is summed over the process and all its descendants (the
// web and network processes) when the first mark is reached. Medians, then
// the goal.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "private_home.h"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }
// This file's path as the compiler saw it: relative to the build folder.
fs::path source_dir() { return fs::weakly_canonical(build_dir() / __FILE__).parent_path().parent_path(); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Resident kilobytes of `pid` and every process below it.
long tree_rss_kb(pid_t pid) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    children[ppid].push_back(std::stoi(name));
  }
  long kb = 0;
  std::vector<pid_t> todo{pid};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    std::istringstream status(read_file("/proc/" + std::to_string(p) + "/status"));
    for (std::string l; std::getline(status, l);)
      if (l.rfind("VmRSS:", 0) == 0) kb += std::stol(l.substr(6));
    for (pid_t c : children[p]) todo.push_back(c);
  }
  return kb;
}

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

struct Start {
  std::vector<double> ms;  // one per mark, -1 when not reached
  long rss_kb = 0;         // at the first mark
};

// Spawns `argv` and waits (at most 60 s) until every mark holds, noting
// when each first held.
Start time_start(const std::vector<std::string>& argv, const std::vector<std::function<bool()>>& marks) {
  const auto start = Clock::now();
  const pid_t pid = spawn(argv);
  Start s;
  s.ms.assign(marks.size(), -1);
  if (pid < 0) return s;
  size_t left = marks.size();
  while (left > 0 && Clock::now() - start < std::chrono::seconds(60)) {
    for (size_t i = 0; i < marks.size(); ++i) {
      if (s.ms[i] >= 0 || !marks[i]()) continue;
      s.ms[i] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (i == 0) s.rss_kb = tree_rss_kb(pid);
      --left;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop(pid);
  return s;
}

bool log_has(const fs::path& logs, const std::string& needle) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(logs, ec))
    if (read_file(e.path()).find(needle) != std::string::npos) return true;
  return false;
}

// The program with its profile in `profile` (XDG folders under it).
Start program_start(const fs::path& profile) {
  for (const char* d : {"data", "config", "cache"}) fs::create_directories(profile / d);
  setenv("XDG_DATA_HOME", (profile / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (profile / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (profile / "cache").c_str(), 1);
  const fs::path logs = profile / "data" / "com.brivane.desktop" / "logs";
  // A warm profile already holds the last start's lines: wait for a new one.
  std::error_code ec;
  fs::remove_all(logs, ec);
  setenv("BV_LOG", "info,brivane_windows::ipc=trace", 1);
  const Start s = time_start(
      {(build_dir() / "brivane").string()},
      {[&] { return log_has(logs, " page call command=app.version"); }, [&] { return log_has(logs, " frontend: "); }});
  unsetenv("BV_LOG");
  return s;
}

Start bare_start(const fs::path& root, const fs::path& page, const std::string& run) {
  const fs::path log = root / ("bare-" + run + ".log");
  setenv("BV_HARNESS_LOG", log.c_str(), 1);
  setenv("BV_HARNESS_APP_ID", ("com.brivane.bench.start" + run).c_str(), 1);
  setenv("BV_HARNESS_BARE", page.c_str(), 1);
  const std::string harness = (build_dir() / "tests/window_gtk/bv_window_harness").string();
  return time_start({harness}, {[&] { return read_file(log).find("page:loaded") != std::string::npos; }});
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  const auto home = make_private_home("bv-bench-start");
  if (!home) return 1;
  const fs::path root = *home;

  pid_t service = -1;
  const std::string node = "/usr/bin/node";
  if (fs::exists(node)) {
    service = spawn({node, (source_dir() / "devservice").string(), "--host", "127.0.0.1", "--port", "8787"});
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  std::map<std::string, std::vector<double>> ms, mb;
  auto note = [&](const std::string& what, const Start& s, size_t mark = 0) {
    if (s.ms.size() <= mark || s.ms[mark] < 0) return;
    ms[what].push_back(s.ms[mark]);
    mb[what].push_back(static_cast<double>(s.rss_kb) / 1024.0);
  };
  const std::string logged = ", line in the log";
  for (int i = 0; i < n; ++i) {
    const Start fresh = program_start(root / ("fresh-" + std::to_string(i)));
    note("program, fresh profile", fresh);
    note("program, fresh profile" + logged, fresh, 1);
    note("bare window, same page", bare_start(root, build_dir() / "web/dist", "page-" + std::to_string(i)));
    note("bare window, two files", bare_start(root, source_dir() / "tests/window_gtk/page", std::to_string(i)));
    const Start warm = program_start(root / "warm");
    note("program, warm profile", warm);
    note("program, warm profile" + logged, warm, 1);
  }
  if (service > 0) stop(service);
  fs::remove_all(root);

  for (const auto& [what, v] : ms)
    std::printf("%-40s median %7.1f ms  min %7.1f  max %7.1f  rss %6.1f MiB  (n=%zu)\n", what.c_str(), median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), median(mb[what]),
                v.size());
  const double bare = median(ms["bare window, same page"]), warm = median(ms["program, warm profile"]);
  std::printf(
      "goal: program (warm) <= 1.2 x bare window on the same page; ratio %.2f (%.1f / %.1f ms); "
      "over the two-file page %.2f%s\n",
      warm / bare, warm, bare, warm / median(ms["bare window, two files"]),
      service > 0 ? "" : " [no development service]");
  return 0;
}
