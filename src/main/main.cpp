#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "app/assets/embedded.h"
#include "app/automation.h"
#include "core/panic.h"
#include "platform/gtk/gtk_platform.h"
#include "updater/relaunch.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const auto automation = bv::app::automation_mode(args, std::getenv("BV_AUTOMATION"));
  if (automation == bv::app::AutomationMode::Refused) {
    std::fprintf(stderr, "%s\n", bv::app::kAutomationRefusedText);
    return bv::app::kAutomationRefusedCode;
  }
  // Never freed: background services may still use it until the process ends.
  auto* platform = new bv::platform::GtkPlatform(
      {.app_id = bv::build::kIdentifier, .argv = args, .automation = automation == bv::app::AutomationMode::On});
  bv::app::RunOptions options;
  options.page_assets = &bv::app::assets::embedded_table();
  int code = bv::app::run(*platform, args, std::move(options));
  if (platform->restart_pending()) {
    // Start the installed program again with this run's arguments (the
    // single-instance name was given up as the application shut down).
    bv::updater::relaunch(args);
  }
  bv::exit_process(code);
}
