#include <unistd.h>

#include "app/app.h"
#include "platform/gtk/gtk_platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  bv::platform::GtkPlatform platform({.app_id = "com.brivane.desktop", .argv = args});
  return bv::app::run(platform, args);
}
