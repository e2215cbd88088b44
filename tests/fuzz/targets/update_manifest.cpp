// An update endpoint's answer: the manifest text, then the choice of the
// package for this platform.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto manifest = bv::updater::parse_manifest_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!manifest.ok()) return 0;
  if (manifest->version.empty()) __builtin_trap();
  bv::updater::UrlVariables vars{"0.1.0", "linux", "x86_64", "deb"};
  (void)bv::updater::choose_package(*manifest, bv::updater::platform_keys(vars));
  return 0;
}
