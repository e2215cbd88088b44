#include <unistd.h>

#include "app/app.h"
#include "core/panic.h"
#include "platform/gtk/gtk_platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Never freed: background services may still use it until the process ends.
  auto* platform = new bv::platform::GtkPlatform({.app_id = "com.brivane.desktop", .argv = args});
  int code = bv::app::run(*platform, args);
  if (platform->restart_pending()) {
    // Start the installed program again, without "--minimized".
    platform->release_instance();
    char* const next[] = {argv[0], nullptr};
    execv("/proc/self/exe", next);
  }
  bv::exit_process(code);
}
