// The install step on Linux: a verified Debian package and its signature are
// written into a private folder under the temporary folder, the package's
// control fields are checked against what this program expects, and both are
// handed to the installer command (a build setting; by default pkexec with
// the root-side install step, tools/install_update, which asks for
// administrator rights through the desktop's authentication agent and then
// trusts nothing this process checked: it copies the files where only root
// writes and verifies that copy again before apt-get installs it). The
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

// Writes `bytes` as a new file of mode 0600 (never through a link, never
// over an existing file).
Status write_new_file(const std::filesystem::path& file, std::string_view bytes);

// The control fields the install step checks.
struct DebControl {
  std::string package;
  std::string version;
  std::string architecture;
};

// Reads the control fields of the package file with dpkg-deb.
Result<DebControl> read_control(const std::filesystem::path& deb);

// Refuses a package that is not `package` at exactly the Debian form of the
// release version `version` (deb_version.h) for this machine's architecture
// (or "all"), with a text that names the difference.
Status check_control(const DebControl& control, std::string_view package, std::string_view version);

// The installer command split at blanks, followed by
// "--version VERSION --signature SIGNATURE_FILE PACKAGE_FILE".
std::vector<std::string> installer_argv(std::string_view command, std::string_view version,
                                        const std::filesystem::path& signature, const std::filesystem::path& package);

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
  std::string version;       // the announced version; its Debian form is the control field Version
  std::string signature;     // the manifest's signature: base64 of the .minisig file
  std::string installer_command;
};

// The whole step: recognise, find the installer, stage the package and its
// signature ("{product}-{version}-installer.deb.minisig", mode 0600), check
// the control fields, run the installer, remove the staging folder.
Status install_deb(const DebInstall& what, std::string_view bytes);

}  // namespace bv::updater
