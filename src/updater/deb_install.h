// The install step on Linux: a verified Debian package is written into a
// private folder under the temporary folder and handed to the installer
// command (a build setting; by default pkexec with apt-get, which asks for
// administrator rights through the desktop's authentication dialog).
// Blocking; call from a worker thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace bv::updater {

inline constexpr const char* kInvalidFormat = "invalid updater binary format";

// "!<arch>\n" followed by a member named "debian-binary".
bool looks_like_deb(std::string_view bytes);

// Writes `bytes` into a new folder "{product}-{version}-updater-XXXXXX"
// (mode 0700) under `temp_root` as "{product}-{version}-installer.deb"
// (mode 0600). Returns the file's path. The folder is left behind.
Result<std::filesystem::path> stage_package(const std::filesystem::path& temp_root, std::string_view product,
                                            std::string_view version, std::string_view bytes);

// The installer command split at blanks, with the package path appended.
std::vector<std::string> installer_argv(std::string_view command, const std::filesystem::path& package);

// Runs argv (no shell) with standard input closed and waits for it. A start
// failure or a non-zero exit fails with a text that names the exit status
// and carries the command's standard error (at most 4 KiB of it).
Status run_installer(const std::vector<std::string>& argv);

// The whole step: recognise, stage, run.
Status install_deb(const std::filesystem::path& temp_root, std::string_view product, std::string_view version,
                   std::string_view bytes, std::string_view installer_command);

}  // namespace bv::updater
