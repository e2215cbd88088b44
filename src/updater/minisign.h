// minisign public keys and signatures, and the verification of a package
// against them (Ed25519 through libsodium).
//
// A public key is the base64 text of the two-line key file (untrusted
// comment, then the 42-byte key: algorithm "Ed", 8-byte key id, 32-byte
// Ed25519 key). A signature is the base64 text of the four-line signature
// file: untrusted comment, the 74-byte signature (algorithm "Ed" over the
// bytes themselves or "ED" over their BLAKE2b-512 hash, key id, 64-byte
// signature), the trusted comment, and the global signature over the
// signature bytes followed by the trusted comment. Anything else in the
// files, extra lines included, is refused.
//
// Every failure text here is one the page may show after "签名校验失败: ".
// Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace bv::updater::minisign {

inline constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr const char* kVerificationFailed = "The signature verification failed";
inline constexpr const char* kOtherKey = "The signature was created with a different key than the one provided";
inline constexpr const char* kUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr const char* kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // without "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The key file's text (not base64).
Result<PublicKey> parse_public_key(std::string_view file_text);
// The signature file's text (not base64).
Result<Signature> parse_signature(std::string_view file_text);

// Checks, in order: the key ids agree, the signature over `data` (or its
// BLAKE2b-512 hash), the global signature.
Status verify(const PublicKey& key, const Signature& sig, std::string_view data);

// The signed version of a trusted comment: the first tab-separated field
// that begins with "version:", its rest without leading "v" characters.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Standard base64 with padding, nothing else allowed.
Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// The whole check of a package as the updater does it: decode the base64
// public key and signature, verify, then the signed-version rule against
// `announced_version` (skipped when empty).
Status verify_package(std::string_view public_key_b64, std::string_view signature_b64, std::string_view data,
                      std::string_view announced_version);

}  // namespace bv::updater::minisign
