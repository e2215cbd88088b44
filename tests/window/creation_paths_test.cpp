// Every path that creates the main window builds it from the one description
// start-up makes: the page files, the logo and the dialog texts come along whichever
// way the window first appears. Each case runs the whole program on the
// headless platform in a child process (start-up installs process-wide hooks).
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "app/app.h"
#include "app/assets/asset_table.h"
#include "app/tray/default_icon.h"
#include "common/temp_dir.h"
#include "core/panic.h"
#include "platform/headless/headless_platform.h"

namespace bv::app::assets {
const AssetTable& fixture_table();
}

namespace {
using bv::platform::HeadlessPlatform;
using bv::platform::MainWindowSpec;

// 0 when the window was built from the full description, else which part is missing.
int description_fault(const MainWindowSpec& desc) {
  if (!desc.page_file) return 1;
  auto index = desc.page_file("/index.html");
  if (!index || index->content.empty()) return 2;
  if (desc.icon_pngs.size() != bv::app::tray::window_icon_pngs().size()) return 3;
  if (desc.dialogs.title != "Brivane" || desc.dialogs.accept != "确定" || desc.dialogs.decline != "取消") return 4;
  if (desc.content_security_policy.empty() || !desc.local_file) return 5;
  return 0;
}

// Runs the program with `args`; `open` brings the window up the case's way.
// Exits 0 when the window exists, is visible and has the full description, 10 when
// `open` created nothing, 20 + the description's fault otherwise.
[[noreturn]] void run_case(const std::filesystem::path& dir, std::vector<std::string> args,
                           std::function<void(HeadlessPlatform&)> open) {
  HeadlessPlatform::Options options;
  options.app_data_dir = dir;
  HeadlessPlatform platform(options);
  std::thread driver([&] {
    platform.wait_ready();
    open(platform);
    auto w = platform.window();
    if (!w || !w->visible) std::_Exit(10);
    if (int fault = description_fault(w->desc)) std::_Exit(20 + fault);
    platform.request_exit(0);
  });
  bv::app::RunOptions run_options;
  run_options.page_assets = &bv::app::assets::fixture_table();
  int code = bv::app::run(platform, args, std::move(run_options));
  driver.join();
  bv::exit_process(code);
}

TEST(WindowCreationPathsDeathTest, EveryPathBuildsTheWindowFromTheOneSpec) {
  const auto app_activate = [](HeadlessPlatform& p) {
    auto reply = p.page_call({"app_activate", "{}", "main", "bv://localhost"});
    if (!reply.first) std::_Exit(11);
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(HeadlessPlatform&)> open;
  } cases[] = {
      {"start", {"brivane"}, [](HeadlessPlatform&) {}},
      {"tray open item", {"brivane", "--minimized"}, [](HeadlessPlatform& p) { p.click_tray_item("open"); }},
      {"tray left click", {"brivane", "--minimized"}, [](HeadlessPlatform& p) { p.activate_tray(); }},
      {"second launch", {"brivane", "--minimized"}, [](HeadlessPlatform& p) { p.second_launch({"brivane"}); }},
      {"app_activate", {"brivane", "--minimized"}, app_activate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bv::testing::TempDir dir{"bv-paths"};
    EXPECT_EXIT(run_case(dir.path(), c.args, c.open), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
