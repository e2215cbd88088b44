// The real window under Xvfb (run inside xvfb-run and dbus-run-session):
// starts the harness program, reads its status lines, launches it again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "common/temp_dir.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using bv::testing::read_file;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One harness "installation": its own home, XDG folders and status log.
struct Harness : ::testing::Test {
  bv::testing::TempDir tmp{"bv-window-gtk"};
  fs::path root = tmp.path(), log, opened;
  std::string app_id;
  std::vector<pid_t> running;

  void SetUp() override {
    for (const char* d : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(root / d);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    log = root / "status.log";
    opened = root / "opened.txt";
    app_id = std::string("com.brivane.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    setenv("BV_HARNESS_LOG", log.c_str(), 1);
    setenv("BV_HARNESS_APP_ID", app_id.c_str(), 1);
    setenv("GTK_A11Y", "none", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    // The opener's default handler for web links: a script that records the URL.
    fs::create_directories(root / "data/applications");
    const fs::path recorder = root / "record-url.sh";
    std::ofstream(recorder) << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(root / "data/applications/bv-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(root / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=bv-test-opener.desktop\n"
           "x-scheme-handler/http=bv-test-opener.desktop\n";
    setenv("XDG_DATA_DIRS", (root / "data").string().append(":/usr/local/share:/usr/share").c_str(), 1);
    // Local files for the page: one inside the files folder, one beside it.
    const fs::path app = root / "data" / app_id;
    fs::create_directories(app / "files/sub");
    std::ofstream(app / "files/sub/ok.txt") << "inside file";
    std::ofstream(app / "secret.txt") << "secret";
  }

  void TearDown() override {
    for (pid_t pid : running) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }

  pid_t spawn(std::vector<std::string> args) {
    args.insert(args.begin(), BV_HARNESS);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, BV_HARNESS, nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  }
  pid_t start(std::vector<std::string> args = {}) {
    pid_t pid = spawn(std::move(args));
    running.push_back(pid);
    return pid;
  }
  // Runs a second launch to its end; returns its exit status.
  int launch_again(std::vector<std::string> args) {
    pid_t pid = spawn(std::move(args));
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void stop(pid_t pid) {
    EXPECT_EQ(launch_again({"--test-quit"}), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::erase(running, pid);
  }

  std::vector<std::string> status_lines() { return lines_of(read_file(log)); }
  size_t count(const std::string& line) {
    auto lines = status_lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  bool wait_for(const std::string& line, size_t times = 1, std::chrono::seconds timeout = 60s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (count(line) >= times) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::string dump() { return read_file(log); }
};

TEST_F(Harness, PageBridgeRoundTripsRefusesDeliversEventsAndStaysOnTheAppScheme) {
  start();
  ASSERT_TRUE(wait_for("page:done", 1, 120s)) << dump();
  const auto lines = status_lines();
  for (const char* name : {"globals", "round-trip", "refusals", "shell-operations", "events", "channel", "local-files",
                           "assets", "storage", "navigation", "late-answer"})
    EXPECT_EQ(count(std::string("page:ok ") + name), 1u) << name << "\n" << dump();
  for (const auto& l : lines) EXPECT_EQ(l.rfind("page:fail", 0), std::string::npos) << l;
  EXPECT_EQ(count("page:storage empty"), 1u) << dump();
  EXPECT_EQ(count("page:loaded bv://localhost/"), 1u) << dump();
  // Links and new windows went to the opener; the assigned location went nowhere.
  for (int i = 0; i < 1200 && lines_of(read_file(opened)).size() < 2; ++i) std::this_thread::sleep_for(50ms);
  auto urls = lines_of(read_file(opened));
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(urls, (std::vector<std::string>{"https://example.invalid/link", "https://example.invalid/new-window"}));
  // The start-at-login entry was written and removed again.
  EXPECT_FALSE(fs::exists(root / "config/autostart/com.brivane.desktop.desktop"));
}

// An update's restart: the program ends, starts again with the same
// arguments and is the primary instance again, and the toolkits report no
// fault on the way (a critical or a warning of GTK, GDK, GLib or GIO).
TEST_F(Harness, RestartHandsTheInstanceOverWithoutToolkitFaults) {
  const fs::path err = root / "first.err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args{BV_HARNESS, "--minimized"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, BV_HARNESS, &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  running.push_back(pid);
  ASSERT_TRUE(wait_for("ready")) << dump();
  EXPECT_EQ(launch_again({"--test-restart"}), 0);
  ASSERT_TRUE(wait_for("ready", 2)) << dump();
  // The restarted program (the same process) answers the next launch.
  stop(pid);
  std::vector<std::string> faults;
  for (const auto& line : lines_of(read_file(err)))
    if (std::regex_search(line, std::regex(R"(\b(Gtk|Gdk|GLib|GLib-GIO)-(CRITICAL|WARNING)\b)")))
      faults.push_back(line);
  EXPECT_TRUE(faults.empty()) << read_file(err);
}

TEST_F(Harness, StorageSurvivesARestart) {
  pid_t first = start();
  ASSERT_TRUE(wait_for("page:done", 1, 120s)) << dump();
  stop(first);
  start();
  ASSERT_TRUE(wait_for("page:done", 2, 120s)) << dump();
  EXPECT_EQ(count("page:storage kept"), 1u) << dump();
}

TEST_F(Harness, SecondLaunchShowsTheWindowOfAMinimizedStartAndExitsZero) {
  start({"--minimized"});
  ASSERT_TRUE(wait_for("ready")) << dump();
  EXPECT_EQ(launch_again({"--minimized", "whatever"}), 0);
  // The first instance answered the launch after its setup step, which
  // writes "window" when it makes one; the launch itself does not.
  ASSERT_TRUE(wait_for("second:3")) << dump();
  EXPECT_EQ(count("window"), 0u) << dump();
  ASSERT_TRUE(wait_for("visible:1")) << dump();
  ASSERT_TRUE(wait_for("page:loaded bv://localhost/")) << dump();
  // Closing hides it; a further launch shows it again, still one page.
  EXPECT_EQ(launch_again({"--test-close"}), 0);
  ASSERT_TRUE(wait_for("visible:0")) << dump();
  EXPECT_EQ(launch_again({}), 0);
  ASSERT_TRUE(wait_for("visible:1", 2)) << dump();
  EXPECT_EQ(count("page:loaded bv://localhost/"), 1u) << dump();
}

TEST_F(Harness, CloseHidesAndRaisesTheHintOnceAcrossRestarts) {
  pid_t first = start();
  ASSERT_TRUE(wait_for("window")) << dump();
  EXPECT_EQ(launch_again({"--test-close"}), 0);
  ASSERT_TRUE(wait_for("hint")) << dump();
  EXPECT_EQ(launch_again({}), 0);
  ASSERT_TRUE(wait_for("visible:1")) << dump();
  EXPECT_EQ(launch_again({"--test-close"}), 0);
  ASSERT_TRUE(wait_for("visible:0", 2)) << dump();
  stop(first);
  start();
  ASSERT_TRUE(wait_for("window", 2)) << dump();
  EXPECT_EQ(launch_again({"--test-close"}), 0);
  ASSERT_TRUE(wait_for("visible:0", 3)) << dump();
  // A hint would follow in the same close; the first instance handles the
  // next launch only after it.
  EXPECT_EQ(launch_again({}), 0);
  ASSERT_TRUE(wait_for("visible:1", 2)) << dump();
  EXPECT_EQ(count("hint"), 1u) << dump();
  // The order of one close: hidden (told to the notification service), then
  // the hint. The second launches write their own "exit" into the same log
  // at any moment; only the first instance's lines count.
  auto lines = status_lines();
  std::erase(lines, std::string("exit"));
  const auto hint = std::find(lines.begin(), lines.end(), "hint");
  ASSERT_NE(hint, lines.begin());
  EXPECT_EQ(*(hint - 1), "visible:0") << dump();
}

}  // namespace
