// What the host asks of the desktop about files, without platform types:
// its own data folder, and showing a path to the user. The platform
// implements both; the commands hold them as these narrow interfaces.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace bv {

class AppDataFolder {
 public:
  virtual ~AppDataFolder() = default;
  // The per-user application data folder (created, mode 0700). [any]
  virtual Result<std::filesystem::path> app_data_dir() = 0;
};

class PathOpener {
 public:
  virtual ~PathOpener() = default;
  // Opens a file or folder with the desktop's default handler.
  virtual Status open_path(const std::filesystem::path& path) = 0;
};

}  // namespace bv
