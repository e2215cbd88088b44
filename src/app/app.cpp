#include "app/app.h"

namespace bv::app {

bool has_minimized_flag(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--minimized") return true;
  return false;
}

int run(platform::Platform& platform, const std::vector<std::string>& args) {
  const bool minimized = has_minimized_flag(args);
  return platform.run([&platform, minimized] {
    (void)platform.app_data_dir();
    if (!minimized && platform.create_main_window({}).ok()) platform.show_main_window();
  });
}

}  // namespace bv::app
