// What self-update is configured with: the build settings (endpoints,
// public key, installer command, version) and its timings.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "updater/fetch.h"
#include "updater/manifest.h"

namespace bv::updater {

struct Timings {
  // The first scheduled check after start.
  Millis first_check{30'000};
  // The wait between two scheduled checks.
  std::function<Millis()> next_interval;  // default: next_periodic_interval()
  // Both requests: connect and stall time-outs; the package's cap and the
  // least average rate it must keep after its first 30 s.
  FetchLimits fetch{.min_rate = 4'096};
  // The manifest's cap, and the time its whole request may take.
  uint64_t manifest_max_bytes = 4u << 20;
  Millis manifest_deadline{60'000};
};

struct Settings {
  std::string product = "Brivane";
  std::string package_name = "brivane";  // the Debian package that carries the program
  std::string current_version;
  std::vector<std::string> endpoints;
  std::string public_key;         // base64 of the minisign public-key file
  std::string installer_command;  // split at blanks; the package path is appended
  std::string target = "linux";
  std::string arch = "x86_64";
  std::string bundle_type = "deb";
  std::filesystem::path temp_root;  // empty: the system's temporary folder

  UrlVariables url_variables() const { return {current_version, target, arch, bundle_type}; }
  std::string user_agent() const { return "brivane-updater/" + current_version; }
};

// The settings fixed into this build (build_config.h).
Settings build_settings();

// 10,800 s plus the sub-second part of `since_epoch` in nanoseconds modulo
// 3,600, in whole seconds; 10,800 s for a time before 1970.
Millis next_periodic_interval(std::chrono::nanoseconds since_epoch);
// The same for the wall clock now.
Millis next_periodic_interval();

}  // namespace bv::updater
