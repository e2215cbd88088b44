/*
 * Drives the tray through a headless platform, from setup to exit. `start()` runs the platform's
 * loop on a second thread, where `setup_tray` gets the hooks and the shared `pending`, and returns
 * once the platform is ready. A test then clicks items or sends counts and reads the result from
 * the tray's `desc`, the recorded `calls` or the exit code. What the UI thread writes may be read
 * only after `flush_ui()` or a join has let that work finish.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/tray/default_icon.h"
#include "app/tray/tray.h"
#include "app/tray/tray_pending.h"
#include "platform/headless/headless_platform.h"

namespace bv::app::tray {
namespace {

// The label and tooltip print the count as given, negative ones too, while the title is empty
// unless the count is above zero. The INT64_MAX row would show any narrowing to 32 bits.
TEST(TrayTexts, CountsGiveLabelTooltipAndTitle) {
  struct Case {
    int64_t count;
    const char* label;
    const char* tooltip;
    const char* title;
  } cases[] = {
      {3, "待审批 3 条", "Brivane · 待审批 3 条", "3"},
      {0, "待审批 0 条", "Brivane · 待审批 0 条", ""},
      {-2, "待审批 -2 条", "Brivane · 待审批 -2 条", ""},
      {INT64_MAX, "待审批 9223372036854775807 条", "Brivane · 待审批 9223372036854775807 条", "9223372036854775807"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pending_label(c.count), c.label);
    EXPECT_EQ(pending_tooltip(c.count), c.tooltip);
    EXPECT_EQ(pending_title(c.count), c.title);
  }
}

TEST(TrayIcon, DefaultWindowIconIsAPng) {
  auto png = default_window_icon_png();
  // Must stop the test on failure, since the next line reads eight bytes from the start.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n");
}

// A headless desktop with its UI loop on a thread of its own and the tray
// set up on it, recording what the tray's hooks were asked to do.
class TrayTest : public ::testing::Test {
 protected:
  void start(std::vector<uint8_t> icon, platform::HeadlessPlatform::Options options = {}) {
    platform = std::make_unique<platform::HeadlessPlatform>(std::move(options));
    // Both lambdas are `mutable` so that the icon can be moved on from each capture; in a const
    // lambda `std::move` would quietly copy it.
    ui = std::thread([this, icon = std::move(icon)]() mutable {
      exit_code = platform->run([this, icon = std::move(icon)]() mutable {
        TrayHooks hooks;
        hooks.icon_png = std::move(icon);
        hooks.ensure_main_window = [this]() -> Status {
          calls.push_back("ensure");
          if (window_fails) return Error("window failed");
          return {};
        };
        hooks.refresh_window_visible = [this] { calls.push_back("refresh"); };
        hooks.graceful_shutdown = [this] { calls.push_back("shutdown"); };
        setup = setup_tray(*platform, pending, std::move(hooks));
      });
    });
    // Tests read `setup` right after `start()` returns, so this wait has to cover the callback
    // that assigns it.
    platform->wait_ready();
  }
  // Posts a task and blocks until it has run, so UI work queued earlier is done when this returns.
  // It must be called from a thread other than the UI thread, which would wait for itself.
  void flush_ui() {
    std::promise<void> done;
    platform->run_on_ui([&] { done.set_value(); });
    done.get_future().wait();
  }
  void TearDown() override {
    // The quit test has joined the thread already, so nothing is left to stop there. Otherwise the
    // join is required: destroying a joinable `std::thread` ends the process.
    if (ui.joinable()) {
      platform->request_exit(0);
      ui.join();
    }
  }
  std::vector<uint8_t> icon() const {
    auto png = default_window_icon_png();
    return {png.begin(), png.end()};
  }

  std::unique_ptr<platform::HeadlessPlatform> platform;
  std::thread ui;
  TrayPending pending;
  Status setup;
  std::vector<std::string> calls;  // touched on the UI thread only
  bool window_fails = false;
  // Starts at -1 so that a 0 can only have come from `run()`; read it after joining `ui`.
  int exit_code = -1;
};

TEST_F(TrayTest, BuildsTheIconWithItsMenu) {
  start(icon());
  ASSERT_TRUE(setup.ok()) << setup.error().chain();
  auto tray = platform->tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->desc.tooltip, "Brivane");
  EXPECT_EQ(tray->desc.icon_png, icon());
  // An assert, because the loop below indexes three items.
  ASSERT_EQ(tray->desc.items.size(), 3u);
  const std::tuple<std::string, std::string, bool> expected[] = {
      {"open", "打开 Brivane", true}, {"pending", "待审批 0 条", false}, {"quit", "退出", true}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tray->desc.items[i].id, std::get<0>(expected[i]));
    EXPECT_EQ(tray->desc.items[i].text, std::get<1>(expected[i]));
    EXPECT_EQ(tray->desc.items[i].enabled, std::get<2>(expected[i]));
  }
}

TEST_F(TrayTest, UpdatePendingFromAnotherThread) {
  start(icon());
  // The 0 after 3 checks that a title once shown is cleared again, not just left unset.
  for (int64_t count : {3, 0, -2}) {
    // Joined before the flush, so the update has been handed over before the flush task is queued.
    std::thread([&] { pending.update_pending(count); }).join();
    flush_ui();
    auto tray = platform->tray();
    EXPECT_EQ(tray->desc.items[1].text, pending_label(count));
    EXPECT_EQ(tray->desc.tooltip, pending_tooltip(count));
    EXPECT_EQ(tray->desc.title, pending_title(count));
  }
}

TEST_F(TrayTest, UpdateBeforeSetupChangesNothing) {
  // A separate object that `setup_tray` is not given; the fixture's own `pending` stays untouched
  // and the tooltip keeps its starting text.
  TrayPending empty;
  empty.update_pending(5);  // no item, no icon: nothing to do, no failure
  start(icon());
  flush_ui();
  EXPECT_EQ(platform->tray()->desc.tooltip, "Brivane");
}

TEST_F(TrayTest, MissingIconFailsAfterTheItemIsHeld) {
  start({});
  ASSERT_FALSE(setup.ok());
  EXPECT_EQ(setup.error().chain(), "default window icon missing");
  EXPECT_FALSE(platform->tray());
  pending.update_pending(1);  // the item is held, no icon exists: ignored
  flush_ui();
}

TEST_F(TrayTest, PlatformFailureBecomesTheError) {
  platform::HeadlessPlatform::Options options;
  options.tray_error = "no tray host";
  start(icon(), options);
  ASSERT_FALSE(setup.ok());
  EXPECT_EQ(setup.error().chain(), "no tray host");
}

TEST_F(TrayTest, OpenAndLeftClickShowTheWindowThenRefresh) {
  start(icon());
  platform->click_tray_item("open");
  platform->activate_tray();
  platform->click_tray_item("pending");
  // The third open records "ensure" before its hook fails, and no "refresh" may follow. The click
  // on "pending" adds no call at all.
  window_fails = true;
  platform->click_tray_item("open");
  flush_ui();
  EXPECT_EQ(calls, (std::vector<std::string>{"ensure", "refresh", "ensure", "refresh", "ensure"}));
  EXPECT_FALSE(platform->exit_code());
}

TEST_F(TrayTest, QuitShutsDownThenExitsWithZero) {
  start(icon());
  platform->click_tray_item("quit");
  // No exit is requested here: the quit item itself has to end the loop, or this join hangs.
  ui.join();
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"shutdown"}));
}

}  // namespace
}  // namespace bv::app::tray
