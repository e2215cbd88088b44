// The root side of an update's install (tools/install_update, run as root
// through pkexec): it trusts nothing that the user's program checked, since
// any process of that user may change the user's files at any moment.
//
//   1. A new folder (mode 0755) is made under `work_root`; only root writes
//      there once the program runs as root.
//   2. The staged package and signature are read once, each through one
//      open file that must be a regular file (owned by `owner` when given),
//      and the package is written into that folder.
//   3. The copy is verified: the minisign signature against the key built
//      into the program, the signed-version rule for the announced version,
//      then its control fields (name, architecture, the Debian form of the
//      announced version).
//   4. The installer (apt-get install -y) is given the copy's path.
//   5. The folder is removed, whatever the outcome.
//
// What the user's files hold after step 2 changes nothing. Blocking.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace bv::updater {

// What the install step is asked: "--version V --signature FILE PACKAGE".
struct RootRequest {
  std::string version;
  std::filesystem::path signature;
  std::filesystem::path package;
};

// Reads the arguments after the program's name; nothing for a wrong use.
std::optional<RootRequest> parse_root_request(const std::vector<std::string>& args);

// Fixed into the program that runs as root; never taken from the caller.
struct RootInstallConfig {
  std::string public_key;  // base64 of the minisign public-key file
  std::string package_name;
  std::filesystem::path work_root;
  std::vector<std::string> installer;  // the copy's path is appended
  std::optional<uid_t> owner;          // the caller; the staged files must be theirs
  uint64_t max_package_bytes = uint64_t{1} << 30;
  // Called once the copy is made, before its checks (tests change the
  // user's files there).
  std::function<void(const std::filesystem::path& copy)> after_copy;
};

Status root_install(const RootInstallConfig& config, const RootRequest& request);

}  // namespace bv::updater
