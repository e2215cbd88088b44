#include <unistd.h>

#include "app/app.h"
#include "core/panic.h"
#include "platform/gtk/gtk_platform.h"
#include "updater/relaunch.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Never freed: background services may still use it until the process ends.
  auto* platform = new bv::platform::GtkPlatform({.app_id = "com.brivane.desktop", .argv = args});
  int code = bv::app::run(*platform, args);
  if (platform->restart_pending()) {
    // Start the installed program again with this run's arguments.
    platform->release_instance();
    bv::updater::relaunch(args);
  }
  bv::exit_process(code);
}
