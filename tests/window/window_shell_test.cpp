/*
 * Drives the window shell on the headless platform, whose loop runs on its own thread while the
 * test acts as user, page and second launch. The fixture installs the shell inside that loop and
 * waits until it is ready; page calls then pass the permission check before reaching a shell
 * operation or the command handler. Tests read the results from the platform's record of the
 * window, clipboard and opened items, and from the log the close hooks write. Each platform must
 * be asked to exit and its thread joined before the objects go away.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/window/window_shell.h"
#include "common/temp_dir.h"
#include "core/log/log.h"
#include "platform/headless/headless_platform.h"

namespace {
namespace fs = std::filesystem;
using namespace bv::app::window;
using bv::platform::HeadlessPlatform;
using bv::platform::PageCall;

// A headless platform running its loop on a thread, with the window shell
// installed and an app data folder of its own.
struct ShellFixture : ::testing::Test {
  // Declaration order matters here: data comes from tmp, and the shell is built on the platform,
  // so it must be destroyed before the platform, which happens because it is declared later.
  bv::testing::TempDir tmp{"bv-shell"};
  fs::path data = tmp.path();
  std::unique_ptr<HeadlessPlatform> platform;
  std::unique_ptr<WindowShell> shell;
  std::thread loop;
  // There is no lock around this, so a test reads it only after the close or page call that
  // triggers the hooks has returned.
  std::vector<std::string> log;             // what the close hooks saw, in order
  std::map<std::string, std::string> meta;  // the store's meta values
  // When false, the read hook returns no value, the same answer as for a flag that was never
  // stored.
  bool meta_readable = true;

  void SetUp() override {
    fs::create_directories(data / "files");
    HeadlessPlatform::Options options;
    options.app_data_dir = data;
    platform = std::make_unique<HeadlessPlatform>(options);
    WindowShell::Options shell_options;
    shell_options.version = "0.1.105";
    shell_options.app_data_dir = data;
    shell = std::make_unique<WindowShell>(*platform, shell_options);
    // The shell must exist before the thread starts, because the start callback uses it. Waiting
    // for readiness keeps a test from calling into a shell that isn't installed yet.
    loop = std::thread([this] { platform->run([this] { shell->install(); }); });
    platform->wait_ready();
  }
  void TearDown() override {
    // run returns only once an exit is requested, so joining first would hang. Destroying a thread
    // that is still joinable would end the process.
    platform->request_exit(0);
    loop.join();
  }

  // The hooks are matched by position: visibility changed, read the flag, record the flag, show
  // the hint. They capture the fixture, so they mustn't be called after it is gone.
  CloseHooks hooks() {
    return CloseHooks{
        [this](bool v) { log.push_back(v ? "visible" : "hidden"); },
        [this]() -> std::optional<std::string> {
          log.push_back("read");
          if (!meta_readable || !meta.count("tray_hint_shown")) return std::nullopt;
          return meta["tray_hint_shown"];
        },
        [this] {
          log.push_back("record");
          meta["tray_hint_shown"] = "1";
        },
        [this] { log.push_back("hint"); },
    };
  }
  // Runs f on the UI thread and waits for it. The wait is what makes capturing f and done by
  // reference valid, since both live on the caller's stack.
  void on_ui(std::function<void()> f) {
    std::promise<void> done;
    platform->run_on_ui([&] {
      f();
      done.set_value();
    });
    done.get_future().get();
  }
  // The first value tells whether the call succeeded; the second is the JSON result or the error
  // text. By default the call comes from the main window and the local origin, so a test names
  // only what it wants to differ.
  std::pair<bool, std::string> call(std::string name, std::string args = "{}", std::string origin = "bv://localhost",
                                    std::string label = "main") {
    return platform->page_call(PageCall{std::move(name), std::move(args), std::move(label), std::move(origin)});
  }
};

TEST_F(ShellFixture, EnsureCreatesOnceThenShowsRestoresAndFocuses) {
  ASSERT_TRUE(shell->ensure().ok());  // from a thread other than the UI's
  auto w = platform->window();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->desc.label, "main");
  EXPECT_EQ(w->desc.title, "Brivane");
  EXPECT_EQ(w->desc.width, 1120);
  EXPECT_EQ(w->desc.min_height, 600);
  EXPECT_FALSE(w->desc.decorations);
  EXPECT_TRUE(w->desc.transparent);
  EXPECT_TRUE(w->visible);
  // The count is taken before hiding, so the check at the end proves that bringing the window back
  // took exactly one show.
  const int shows = w->shows;
  on_ui([&] {
    platform->minimize_main_window();
    platform->hide_main_window();
  });
  // This time ensure is called on the UI thread itself; it must work from there as well as from
  // another thread.
  on_ui([&] { ASSERT_TRUE(shell->ensure().ok()); });
  w = platform->window();
  EXPECT_TRUE(w->visible);
  EXPECT_FALSE(w->minimized);
  EXPECT_EQ(w->shows, shows + 1);
}

TEST_F(ShellFixture, SecondLaunchBringsUpTheWindowWhateverItsArguments) {
  // The first launch creates the window in spite of --minimized, the second finds it already
  // visible, and both trigger a refresh.
  int refreshed = 0;
  on_ui([&] { shell->set_refresh_window_visible([&] { ++refreshed; }); });
  platform->second_launch({"brivane", "--minimized"});
  ASSERT_TRUE(platform->window());
  EXPECT_TRUE(platform->window()->visible);
  platform->second_launch({"brivane"});
  EXPECT_EQ(refreshed, 2);
}

// A window the second launch cannot bring up is logged; the first instance
// runs on.
TEST(ShellSecondLaunch, LogsAWindowThatCannotBeShown) {
  // Keeps only error messages. The lock is needed because messages can arrive from the loop thread
  // while the test's own thread reads them.
  struct Errors final : bv::log::Subscriber {
    bool enabled(bv::log::Level level, std::string_view) const override { return level == bv::log::Level::Error; }
    void event(bv::log::Level, std::string_view, std::string_view message, const bv::log::Fields&) override {
      std::lock_guard<std::mutex> lock(mu);
      messages.emplace_back(message);
    }
    std::mutex mu;
    std::vector<std::string> messages;
  };
  // The test never frees this subscriber, so anything logged after the test has ended still
  // reaches a live object.
  static Errors* errors = [] {
    auto* e = new Errors();
    bv::log::install(e);
    return e;
  }();
  bv::testing::TempDir tmp{"bv-shell"};
  HeadlessPlatform::Options options;
  options.app_data_dir = tmp.path();
  // Makes creating the window fail with this text, which must turn up at the end of the logged
  // message.
  options.window_error = "no display";
  HeadlessPlatform platform(options);
  WindowShell shell(platform, WindowShell::Options{{}, "0.1.105", tmp.path()});
  std::thread loop([&] { platform.run([&] { shell.install(); }); });
  platform.wait_ready();
  platform.second_launch({"brivane"});
  // Joining before the check ensures that the loop thread has finished logging.
  platform.request_exit(0);
  loop.join();
  EXPECT_FALSE(platform.window());
  std::lock_guard<std::mutex> lock(errors->mu);
  EXPECT_EQ(errors->messages, std::vector<std::string>{"main window not shown: no display"});
}

// With no close hooks set, closing still hides the window rather than destroying it, and there is
// no hint to deal with.
TEST_F(ShellFixture, CloseBeforeSetupOnlyHides) {
  ASSERT_TRUE(shell->ensure().ok());
  platform->close_window();
  EXPECT_FALSE(platform->window()->visible);
  EXPECT_TRUE(log.empty());
}

TEST_F(ShellFixture, FirstCloseRecordsAndShowsTheHintOnceInOrder) {
  ASSERT_TRUE(shell->ensure().ok());
  on_ui([&] { shell->set_close_hooks(hooks()); });
  platform->close_window();
  EXPECT_FALSE(platform->window()->visible);
  // The flag is recorded before the hint appears. On the next close the read hook returns "1", so
  // the sequence stops after "read".
  EXPECT_EQ(log, (std::vector<std::string>{"hidden", "read", "record", "hint"}));
  log.clear();
  ASSERT_TRUE(shell->ensure().ok());
  EXPECT_TRUE(call("window.close").first);  // the title bar's close button
  EXPECT_FALSE(platform->window()->visible);
  // Bringing the window back with ensure leaves no "visible" entry here, because the log was
  // cleared before that call.
  EXPECT_EQ(log, (std::vector<std::string>{"hidden", "read"}));
}

// Only the exact value "1" suppresses the hint; "true" doesn't. The first close overwrites it with
// "1", so the second part needs meta_readable to be false to get the hint again. That second close
// also shows that the hooks run when the window is already hidden.
TEST_F(ShellFixture, HintFlagOtherThanOneOrUnreadableShowsTheHint) {
  on_ui([&] { shell->set_close_hooks(hooks()); });
  ASSERT_TRUE(shell->ensure().ok());
  meta["tray_hint_shown"] = "true";
  platform->close_window();
  EXPECT_EQ(log.back(), "hint");
  meta_readable = false;
  log.clear();
  platform->close_window();
  EXPECT_EQ(log, (std::vector<std::string>{"hidden", "read", "record", "hint"}));
}

TEST_F(ShellFixture, CommandsGoToTheDispatcherUnknownOnesAreNotFound) {
  EXPECT_EQ(call("token_set", R"({"token":"x"})"), std::make_pair(false, std::string("Command token_set not found")));
  std::vector<PageCall> seen;
  on_ui([&] {
    // Returning false means the handler doesn't know the command, and the shell then answers "not
    // found". Returning true means it has taken the call and replies itself.
    shell->set_command_handler([&](const PageCall& c, const bv::platform::Reply& reply) {
      if (c.name != "echo") return false;
      seen.push_back(c);
      reply(true, c.args_json);
      return true;
    });
  });
  EXPECT_EQ(call("echo", R"({"a":"</script>\u2028"})"),
            std::make_pair(true, std::string(R"({"a":"</script>\u2028"})")));
  EXPECT_EQ(call("nope"), std::make_pair(false, std::string("Command nope not found")));
  // Host commands from another origin are refused before the dispatcher sees them.
  EXPECT_EQ(call("echo", "{}", "https://example.com"), std::make_pair(false, std::string("echo not allowed")));
  EXPECT_EQ(call("echo", "{}", "bv://localhost", "other"), std::make_pair(false, std::string("echo not allowed")));
  // Only the permitted echo was recorded, so the two refused calls never reached the handler.
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(ShellFixture, ShellOperationsAreCheckedThenCarriedOut) {
  ASSERT_TRUE(shell->ensure().ok());
  EXPECT_EQ(call("window.is_maximized"), std::make_pair(true, std::string("false")));
  // Both toggle operations act on the same state: false becomes true here, and the internal
  // variant turns it back to false.
  EXPECT_TRUE(call("window.toggle_maximize").first);
  EXPECT_EQ(call("window.is_maximized"), std::make_pair(true, std::string("true")));
  EXPECT_TRUE(call("window.internal_toggle_maximize").first);
  EXPECT_FALSE(platform->window()->maximized);
  EXPECT_TRUE(call("window.minimize").first);
  EXPECT_TRUE(platform->window()->minimized);
  // Results are JSON text, so the version keeps its quotes, and an operation with no result, such
  // as the clipboard write below, answers "null".
  EXPECT_EQ(call("app.version"), std::make_pair(true, std::string("\"0.1.105\"")));
  EXPECT_EQ(call("webview.set_background_color", R"({"color":[0,0,0,0]})"),
            std::make_pair(false, std::string("webview.set_background_color not allowed")));
  EXPECT_EQ(call("clipboard.read_text"), std::make_pair(false, std::string("clipboard.read_text not allowed")));
  EXPECT_EQ(call("window.minimize", "{}", "https://example.com"),
            std::make_pair(false, std::string("window.minimize not allowed")));
  EXPECT_EQ(call("clipboard.write_text", R"({"text":"héllo"})"), std::make_pair(true, std::string("null")));
  EXPECT_EQ(platform->clipboard(), std::vector<std::string>{"héllo"});
  // Missing arguments are reported with the key and the command, which tells this failure apart
  // from a permission refusal.
  EXPECT_EQ(call("clipboard.write_text", "{}"),
            std::make_pair(false, std::string("invalid args `text` for command `clipboard.write_text`: command "
                                              "clipboard.write_text missing required key text")));
  EXPECT_TRUE(call("autostart.enable").first);
  EXPECT_EQ(call("autostart.is_enabled"), std::make_pair(true, std::string("true")));
  EXPECT_TRUE(call("autostart.disable").first);
  EXPECT_EQ(call("autostart.is_enabled"), std::make_pair(true, std::string("false")));
  EXPECT_TRUE(call("event.listen", R"({"event":"frame"})").first);
  // Being granted isn't the same as being carried out: menu.new passes the permission check and
  // then gets its own error text.
  EXPECT_EQ(call("menu.new"), std::make_pair(false, std::string("menu.new is not available")));
}

// The page reports its theme once it has drawn; the window is told, and the
// theme is kept for the next start, whose window opens in it.
TEST_F(ShellFixture, ThePagesThemeReachesTheWindowAndTheNextStart) {
  // Reads the first line without its line end. A missing file gives an empty string.
  auto theme_file = [&] {
    std::ifstream in(data / "window-theme");
    std::string text;
    std::getline(in, text);
    return text;
  };
  ASSERT_TRUE(shell->ensure().ok());
  EXPECT_FALSE(platform->window()->desc.dark_theme);
  EXPECT_EQ(call("window.set_theme", R"({"theme":"light"})"), std::make_pair(true, std::string("null")));
  EXPECT_EQ(platform->window()->theme_reports, 1);
  EXPECT_FALSE(fs::exists(data / "window-theme"));  // light, as a missing file reads
  EXPECT_TRUE(call("window.set_theme", R"({"theme":"dark"})").first);
  EXPECT_TRUE(platform->window()->desc.dark_theme);
  EXPECT_EQ(theme_file(), "dark");

  // Only "dark" in lower case selects the dark theme, with or without a line end; other content,
  // including an empty file, opens the window light.
  for (const auto& [content, dark] :
       std::vector<std::pair<std::string, bool>>{{"dark\n", true}, {"light\n", false}, {"DARK", false}, {"", false}}) {
    SCOPED_TRACE(content);
    std::ofstream(data / "window-theme", std::ios::trunc) << content;
    // A second platform and shell on the same data folder stand in for the next start. The file
    // must be written before install and ensure run, so that the new window can open in the stored
    // theme.
    HeadlessPlatform::Options options;
    options.app_data_dir = data;
    HeadlessPlatform next(options);
    WindowShell next_shell(next, WindowShell::Options{{}, "0.1.105", data});
    std::thread loop([&] { next.run([&] { next_shell.install(); }); });
    next.wait_ready();
    EXPECT_TRUE(next_shell.ensure().ok());
    EXPECT_EQ(next.window()->desc.dark_theme, dark);
    next.request_exit(0);
    loop.join();
  }
  // The window is dark at this point, so this shows that a null theme switches it back to light.
  EXPECT_TRUE(call("window.set_theme", R"({"theme":null})").first);
  EXPECT_FALSE(platform->window()->desc.dark_theme);
}

TEST_F(ShellFixture, OpenerAppliesItsScopes) {
  std::ofstream(data / "files" / "a.pdf") << "x";
  EXPECT_TRUE(call("opener.open_url", R"({"url":"https://example.com/x"})").first);
  EXPECT_EQ(call("opener.open_url", R"({"url":"file:///etc/passwd"})"),
            std::make_pair(false, std::string("Not allowed to open url file:///etc/passwd")));
  // The file lies in the app data folder, which is what lets open_path accept it.
  const std::string inside = (data / "files" / "a.pdf").string();
  EXPECT_TRUE(call("opener.open_path", R"({"path":")" + inside + R"("})").first);
  EXPECT_EQ(call("opener.open_path", R"({"path":"/etc/hostname"})"),
            std::make_pair(false, std::string("Not allowed to open path /etc/hostname")));
  // Revealing works for a path that open_path has just refused, so the two operations have
  // different limits.
  EXPECT_TRUE(call("opener.reveal_item_in_dir", R"({"path":"/etc/hostname"})").first);
  // The two refused calls leave no entry, so they never reached the platform. The opened path is
  // the canonical one, with links resolved.
  EXPECT_EQ(platform->opened(),
            (std::vector<std::string>{"url:https://example.com/x", "path:" + fs::canonical(inside).string(),
                                      "reveal:/etc/hostname"}));
}

}  // namespace
