// A throw-away HOME with its own XDG folders, so a benchmark's program keeps
// its data, settings and web storage away from the user's.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

inline std::optional<std::filesystem::path> make_private_home(const std::string& name) {
  std::string tmpl = "/tmp/" + name + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) return std::nullopt;
  const std::filesystem::path root = tmpl;
  for (const char* d : {"home", "data", "config", "cache"}) std::filesystem::create_directories(root / d);
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  return root;
}
