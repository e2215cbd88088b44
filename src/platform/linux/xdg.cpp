#include "platform/linux/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace bv::platform {
namespace {
std::filesystem::path from_env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // Relative values are invalid by the XDG rules and ignored.
  if (v && *v == '/') return v;
  return home_dir() / fallback;
}
}  // namespace

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::filesystem::path xdg_data_home() { return from_env("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path xdg_config_home() { return from_env("XDG_CONFIG_HOME", ".config"); }

}  // namespace bv::platform
