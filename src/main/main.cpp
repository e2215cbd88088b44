#include <unistd.h>

#include "app/app.h"
#include "core/panic.h"
#include "platform/gtk/gtk_platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  int code;
  bool restart;
  {
    bv::platform::GtkPlatform platform({.app_id = "com.brivane.desktop", .argv = args});
    code = bv::app::run(platform, args);
    restart = platform.restart_pending();
  }
  if (restart) {
    // Start the installed program again, without "--minimized".
    char* const next[] = {argv[0], nullptr};
    execv("/proc/self/exe", next);
  }
  bv::exit_process(code);
}
