// The install step on Linux: a verified Debian package is written into a
// private folder under the temporary folder, its control fields are checked
// against what this program expects, and it is handed to the installer
// command (a build setting; by default pkexec with apt-get, which asks for
// administrator rights through the desktop's authentication agent). The
// folder is removed once the installer has finished, whatever its outcome.
// Blocking; call from a worker thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace bv::updater {

inline constexpr const char* kInvalidFormat = "invalid updater binary format";

// The Debian architecture of this build; packages for "all" install too.
inline constexpr const char* kDebArchitecture = "amd64";

// "!<arch>\n" followed by a member named "debian-binary".
bool looks_like_deb(std::string_view bytes);

// Writes `bytes` into a new folder "{product}-{version}-updater-XXXXXX"
// (mode 0700) under `temp_root` as "{product}-{version}-installer.deb"
// (mode 0600). Returns the file's path; the caller removes its folder.
Result<std::filesystem::path> stage_package(const std::filesystem::path& temp_root, std::string_view product,
                                            std::string_view version, std::string_view bytes);

// The control fields the install step checks.
struct DebControl {
  std::string package;
  std::string version;
  std::string architecture;
};

// Reads the control fields of the package file with dpkg-deb.
Result<DebControl> read_control(const std::filesystem::path& deb);

// Refuses a package that is not `package` at exactly `version` for this
// machine's architecture (or "all"), with a text that names the difference.
Status check_control(const DebControl& control, std::string_view package, std::string_view version);

// The installer command split at blanks, with the package path appended.
std::vector<std::string> installer_argv(std::string_view command, const std::filesystem::path& package);

// Where the installer program is: itself when it holds a "/", else the first
// executable of that name on PATH. Fails with a text that says the installer
// is not installed.
Result<std::filesystem::path> find_installer(const std::string& program);

// Runs argv (no shell) with standard input closed and waits for it. A start
// failure or a non-zero exit fails with a text that names the exit status
// and carries the command's standard error (at most 4 KiB of it).
Status run_installer(const std::vector<std::string>& argv);

// What an install is given: the package bytes, already verified, and the
// names they must carry.
struct DebInstall {
  std::filesystem::path temp_root;
  std::string product;       // names the staging folder and file
  std::string package_name;  // the control field Package
  std::string version;       // the announced version; the control field Version
  std::string installer_command;
};

// The whole step: recognise, find the installer, stage, check the control
// fields, run the installer, remove the staging folder.
Status install_deb(const DebInstall& what, std::string_view bytes);

}  // namespace bv::updater
