/*
 * Works out the user's folders from environment variables, falling back to places below the home
 * folder. Nothing is cached or created: each call reads the environment again, and the download
 * folder also reads user-dirs.dirs.
 */
#include "platform/linux/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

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
  // An empty HOME counts as unset.
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::filesystem::path xdg_data_home() { return from_env("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path xdg_config_home() { return from_env("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path xdg_download_dir() {
  namespace fs = std::filesystem;
  const fs::path home = home_dir();
  std::ifstream in(xdg_config_home() / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOWNLOAD_DIR=\"";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    // The last quote on the line ends the value, so an escaped quote inside it survives.
    const size_t end = value.rfind('"');
    if (end == std::string::npos) break;
    value.resize(end);
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) out += value[++i];
      else out += value[i];
    }
    // For "$HOME/Files" the rest is "/Files", and relative_path() makes it "Files"; joining the
    // absolute form would discard `home`.
    if (out.rfind("$HOME", 0) == 0) return home / fs::path(out.substr(5)).relative_path();
    if (!out.empty() && out.front() == '/') return out;
    break;
  }
  return home / "Downloads";
}

}  // namespace bv::platform
