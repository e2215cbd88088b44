// Minisign key and signature files as the update endpoint or the build may
// hand them over, and a package check against them. A fixed key never
// verifies a signature nobody made with it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/minisign.h"

namespace ms = bv::updater::minisign;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key = ms::parse_public_key(text);
  auto sig = ms::parse_signature(text);
  if (sig.ok()) {
    (void)ms::signed_version(sig->trusted_comment);
    ms::PublicKey fixed;
    fixed.key_id = sig->key_id;
    for (size_t i = 0; i < fixed.key.size(); ++i) fixed.key[i] = static_cast<uint8_t>(i);
    (void)ms::verify(fixed, *sig, "package");
    if (key.ok()) (void)ms::verify(*key, *sig, "package");
  }
  // The same text as the base64 the updater receives.
  (void)ms::verify_package(
      ms::base64_encode("untrusted comment: k\nRWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"),
      ms::base64_encode(std::string(text)), "package", "1.0.0");
  (void)ms::base64_decode(text);
  return 0;
}
