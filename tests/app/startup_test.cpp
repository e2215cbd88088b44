// Start-up order, fatal and soft failures, second launches and shutdown, on
// the headless platform. Each run installs the process-wide log subscriber
// and the panic hook, so every run happens in a child process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "common/temp_dir.h"
#include "core/db/db.h"
#include "core/json/json.h"
#include "core/panic.h"
#include "platform/headless/headless_platform.h"

namespace bv::app {
namespace {

namespace fs = std::filesystem;
using platform::HeadlessPlatform;

using bv::testing::TempDir;

// The error_code overload makes a missing log folder read as empty text instead of throwing. Files
// are joined in directory order, which is unspecified, so position checks on the text rely on a
// single log file.
std::string read_logs(const fs::path& app_dir) {
  std::string text;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(app_dir / "logs", ec)) {
    std::ifstream in(e.path(), std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

HeadlessPlatform::Options at(fs::path dir) {
  HeadlessPlatform::Options o;
  o.app_data_dir = std::move(dir);
  return o;
}

// As at(), and the start-up failure dialog is written to standard error as
// "dialog [heading] text" (its line feeds as "|") for the death test to read.
HeadlessPlatform::Options with_dialog(fs::path dir) {
  HeadlessPlatform::Options o = at(std::move(dir));
  o.on_startup_failure = [](const std::string& heading, const std::string& text) {
    std::string line = "dialog [" + heading + "] " + text + "\n";
    // Stops before the last character, so the closing line feed still ends the line. A text
    // "a\n\nb" comes out as "a||b", which keeps the whole dialog on one line for the expected
    // pattern.
    std::replace(line.begin(), line.end() - 1, '\n', '|');
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  };
  return o;
}

// Runs the app on a headless platform in this (child) process; `drive` runs
// on a second thread once the setup step has returned. Ends the process with
// the loop's exit code, or 40 + n when check n inside failed.
[[noreturn]] void run_app(HeadlessPlatform::Options options, std::vector<std::string> args,
                          std::function<int(HeadlessPlatform&)> drive) {
  HeadlessPlatform platform(std::move(options));
  std::thread driver([&] {
    platform.wait_ready();
    int failed = drive(platform);
    // Leaves at once from the driver thread, without destructors or exit handlers and while the
    // loop is still running. A drive that returns 2 ends the child with code 42, which tells the
    // failed check apart from a start-up failure with code 1.
    if (failed) std::_Exit(40 + failed);
    // Every check passed: asks the loop to end, which lets run() on the main thread go through the
    // regular shutdown and return.
    platform.request_exit(0);
  });
  int code = run(platform, args);
  // The driver uses `platform` and `drive` by reference, so it has to finish before the process is
  // torn down.
  driver.join();
  exit_process(code);
}

TEST(MinimizedFlagTest, ExactArgumentOnly) {
  EXPECT_TRUE(has_minimized_flag({"brivane", "--minimized"}));
  // The flag counts in the first position too, unlike the automation switch, which is not looked
  // for in the program path.
  EXPECT_TRUE(has_minimized_flag({"--minimized", "x"}));
  EXPECT_FALSE(has_minimized_flag({"brivane"}));
  EXPECT_FALSE(has_minimized_flag({"brivane", "--Minimized"}));
  EXPECT_FALSE(has_minimized_flag({"brivane", "--minimized=1"}));
  EXPECT_FALSE(has_minimized_flag({"brivane", "-minimized"}));
}

TEST(StartupDeathTest, StartsShowsTheWindowAndShutsDownInOrder) {
  TempDir dir{"bv-startup"};
  // The run happens in a child process, so only its exit code, its standard error and the files it
  // wrote reach the assertions that follow.
  EXPECT_EXIT(run_app(at(dir.path() / "app"), {"brivane"},
                      [](HeadlessPlatform& p) {
                        auto w = p.window();
                        if (!w || !w->visible) return 1;
                        // A separate code from the missing or hidden window above: 41 points to
                        // visibility, 42 to a wrong label, title, size or decoration.
                        if (w->desc.label != "main" || w->desc.title != "Brivane" || w->desc.width != 1120 ||
                            w->desc.height != 660 || w->desc.min_width != 960 || w->desc.min_height != 600 ||
                            w->desc.decorations || !w->desc.transparent)
                          return 2;
                        return 0;
                      }),
              ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::exists(dir.path() / "app" / "data" / "bv.db"));
  EXPECT_TRUE(fs::exists(dir.path() / "app" / "data" / "key.bin"));
  // The shutdown cannot be watched from this process, so the log line stands as the evidence that
  // the store was flushed on the way out.
  EXPECT_NE(read_logs(dir.path() / "app").find("lifecycle: db flushed on shutdown"), std::string::npos);
}

TEST(StartupDeathTest, SubscribedChannelGetsEveryStateChangeInStreamOrder) {
  TempDir dir{"bv-startup"};
  EXPECT_EXIT(run_app(at(dir.path()), {"brivane", "--minimized"},
                      [](HeadlessPlatform& p) {
                        auto call = [&](const char* name, const char* args) {
                          return p.page_call({name, args, "main", "bv://localhost"});
                        };
                        // Subscribes before the token calls, so the channel is in place for the
                        // state changes they cause. The 7 is the channel id that each message must
                        // carry later.
                        if (call("subscribe", R"({"onEvent":{"__bv_channel__":7}})") !=
                            std::make_pair(true, std::string("null")))
                          return 1;
                        if (!call("token_set", R"({"token":"a.b.c"})").first) return 2;
                        if (!call("token_clear", "{}").first) return 3;
                        // Every state the page saw as an event reaches the channel too, in the same order.
                        const auto want_last =
                            R"({"id":7,"message":{"kind":"StreamState","payload":{"state":"idle"}}})";
                        // State changes arrive after the calls have returned, so this polls for
                        // the closing "idle" for up to 6,000 times 10 ms, a minute. Running out of
                        // time is no failure by itself; the comparison below decides.
                        for (int i = 0; i < 6000; ++i) {
                          auto ch = p.events_named("__bv_channel__");
                          if (!ch.empty() && ch.back().payload == want_last) break;
                          std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        }
                        std::vector<std::string> states, channel;
                        for (const auto& e : p.events_named("stream_state")) states.push_back(e.payload);
                        for (const auto& e : p.events_named("__bv_channel__")) {
                          // OrderedJson keeps the key order, so dumping the inner payload gives
                          // text that can be compared directly with the payload of the plain
                          // event.
                          auto j = OrderedJson::parse(e.payload);
                          if (j["id"] != 7 || j["message"]["kind"] != "StreamState") return 4;
                          channel.push_back(j["message"]["payload"].dump());
                        }
                        // Two empty lists would be equal, so an empty channel has to be ruled out
                        // separately.
                        if (channel.empty() || channel != states) return 5;
                        return 0;
                      }),
              ::testing::ExitedWithCode(0), "");
}

TEST(StartupDeathTest, MinimizedStartCreatesNoWindowUntilASecondLaunch) {
  TempDir dir{"bv-startup"};
  EXPECT_EXIT(run_app(at(dir.path()), {"brivane", "--minimized"},
                      [](HeadlessPlatform& p) {
                        if (p.window()) return 1;
                        // The second launch carries --minimized as well and must still bring up
                        // the window: the flag only has a say in the first start.
                        p.second_launch({"brivane", "--minimized"});
                        auto w = p.window();
                        if (!w || !w->visible) return 2;
                        p.close_window();
                        p.second_launch({});
                        // After a close, another launch has to show the window again, even with an
                        // empty argument list. The count of at least two covers the showing before
                        // the close and the one after it.
                        if (p.window()->shows < 2 || !p.window()->visible) return 3;
                        return 0;
                      }),
              ::testing::ExitedWithCode(0), "");
}

TEST(StartupDeathTest, DataFolderThatCannotBeResolvedEndsWithCodeOne) {
  TempDir dir{"bv-startup"};
  // A regular file takes the place of the app folder, so creating the folder fails whatever rights
  // the test runs with. The temporary stream is closed at the end of the statement, before the
  // child starts.
  std::ofstream(dir.path() / "file") << "x";
  // The drive returns 0, so a start that wrongly succeeded would end with code 0 and fail the
  // expectation of 1.
  EXPECT_EXIT(run_app(at(dir.path() / "file"), {"brivane"}, [](HeadlessPlatform&) { return 0; }),
              ::testing::ExitedWithCode(1),
              "panicked: Failed to setup app: app_data_dir: create .*file: Not a directory");
}

TEST(StartupDeathTest, StoreThatCannotOpenEndsWithCodeOneAndIsLogged) {
  TempDir dir{"bv-startup"};
  fs::create_directories(dir.path() / "data");
  std::ofstream(dir.path() / "data" / "key.bin") << "BVK1";  // corrupted key file
  // The dialog shows the text of the log, before the program ends.
  EXPECT_EXIT(run_app(with_dialog(dir.path()), {"brivane"}, [](HeadlessPlatform&) { return 0; }),
              ::testing::ExitedWithCode(1),
              "dialog \\[Brivane could not start\\] Failed to setup app: db open: key corrupted\n(.|\n)*"
              "panicked: Failed to setup app: db open: key corrupted");
  std::string logs = read_logs(dir.path());
  auto at = logs.find("ERROR brivane_windows::lifecycle: panic: Failed to setup app: db open: ");
  EXPECT_NE(at, std::string::npos) << logs;
  // The first line feed after the match must be the final character of the log, so the panic takes
  // a single line and nothing is written after it.
  EXPECT_EQ(logs.find('\n', at), logs.size() - 1) << "the panic is the last line";
  // The line says where the panic was raised.
  EXPECT_NE(logs.find(" at src/app/app.cpp:", at), std::string::npos) << logs;
  // Nothing of the existing store was replaced.
  std::ifstream key(dir.path() / "data" / "key.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(key), {}), "BVK1");
}

TEST(StartupDeathTest, DamagedStoreIsShownWithItsFolderAndKeptAsItIs) {
  TempDir dir{"bv-startup"};
  const fs::path data = dir.path() / "data";
  {
    auto vault = std::make_shared<HeadlessPlatform>(at(dir.path()))->key_vault();
    // Opens a real store once, so that its key exists and the later start fails on the database
    // file and not on the key. The Result is a temporary, so it is gone before the files are
    // changed.
    ASSERT_TRUE(db::Db::open(data, vault).ok());
  }
  // SQLite reads a write-ahead log it finds beside a database, so leftovers of the real store are
  // removed and the damaged file is judged alone. remove() only returns false when a file is not
  // there.
  fs::remove(data / "bv.db-wal");
  fs::remove(data / "bv.db-shm");
  const std::string damaged(8192, 'x');
  std::ofstream(data / "bv.db", std::ios::binary) << damaged;
  // The two escaped bars are the blank line of the dialog, as with_dialog() writes line feeds as
  // "|". The [^|]* before /data accepts the changing temporary path but cannot run on into another
  // line of the text.
  EXPECT_EXIT(run_app(with_dialog(dir.path()), {"brivane"}, [](HeadlessPlatform&) { return 0; }),
              ::testing::ExitedWithCode(1),
              "dialog \\[Brivane could not start\\] Failed to setup app: db open: the message store is damaged or "
              "cannot be read: file is not a database\\|\\|The message store is in the folder [^|]*/data\\. Moving the "
              "file bv\\.db out of that folder \\(with bv\\.db-wal and bv\\.db-shm beside it\\) starts an empty store, "
              "which the service fills again\\.\n");
  std::ifstream kept(data / "bv.db", std::ios::binary);
  // Byte for byte the same: the failed start neither repaired the file nor put an empty store in
  // its place.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), damaged);
}

TEST(StartupDeathTest, LoggingFailureIsSoft) {
  TempDir dir{"bv-startup"};
  // A file named "logs" blocks the creation of the folder. The start has to go on regardless, so
  // the drive asks for the window, and the reason is expected on standard error because no log
  // file can hold it.
  std::ofstream(dir.path() / "logs") << "not a folder";
  EXPECT_EXIT(run_app(at(dir.path()), {"brivane"}, [](HeadlessPlatform& p) { return p.window() ? 0 : 1; }),
              ::testing::ExitedWithCode(0), "init logging failed: create log folder");
}

}  // namespace
}  // namespace bv::app
