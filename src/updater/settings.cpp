/*
 * Turns the build constants into Settings and works out the wait between scheduled checks.
 */
#include "updater/settings.h"

#include "build_config.h"

namespace bv::updater {

Settings build_settings() {
  Settings s;
  s.product = build::kProductName;
  s.current_version = build::kVersion;
  // A CMake list: entries separated by ";".
  std::string_view list = build::kUpdateEndpoints;
  while (!list.empty()) {
    size_t semi = list.find(';');
    // Skips empty entries: "a;;b" gives "a" and "b". Without a semicolon `semi` is npos, so the
    // rest is taken whole.
    if (semi > 0) s.endpoints.emplace_back(list.substr(0, semi));
    if (semi == std::string_view::npos) break;
    list.remove_prefix(semi + 1);
  }
  s.public_key = build::kUpdatePublicKey;
  s.installer_command = build::kInstallerCommand;
  return s;
}

Millis next_periodic_interval(std::chrono::nanoseconds since_epoch) {
  using namespace std::chrono;
  // A negative count would give a negative remainder and a wait below 10,800 s.
  if (since_epoch.count() < 0) return seconds(10'800);
  const int64_t subsec = since_epoch.count() % 1'000'000'000;
  // With 7,205 ns past the second, 7,205 % 3,600 is 5 and the wait 10,805 s; the longest is 14,399
  // s.
  return seconds(10'800 + subsec % 3'600);
}

Millis next_periodic_interval() {
  return next_periodic_interval(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()));
}

}  // namespace bv::updater
