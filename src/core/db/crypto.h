// The database key and its key file `key.bin`.
//
// The key is 32 random bytes made on the first start. It is never stored in
// clear: `key.bin` holds the magic "BVK1" followed by the key sealed with
// XChaCha20-Poly1305 (IETF) under this user's wrapping key from the key
// vault, with the build's 14-character entropy string as associated data.
// A key file is never deleted, renamed or rewritten once it exists.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "core/error.h"
#include "core/key_storage.h"
#include "core/key_vault.h"

namespace bv::db::crypto {

using Key = KeyBytes;

// The two failures of reading an existing key file (their display texts).
inline constexpr const char* kKeyUnavailable = "key unavailable";
inline constexpr const char* kKeyCorrupted = "key corrupted";

// Loads the key from `path`, or creates it when nothing exists there.
// Errors: "key unavailable", "key corrupted", "getrandom failed: ...",
// "key protection failed: ...", or the I/O error with its context.
Result<Key> load_or_create_key(const std::filesystem::path& path, KeyVault& vault,
                               std::string_view entropy = build::kEntropy);

namespace imp {
inline constexpr char kMagic[4] = {'B', 'V', 'K', '1'};
// nonce || sealed key: the blob stored after the magic.
Result<std::vector<uint8_t>> protect(const Key& key, const std::vector<uint8_t>& wrapping_key,
                                     std::string_view entropy);
// Opens a blob; its errors are the key file's ("key unavailable"/"key corrupted").
Result<Key> unprotect(const std::vector<uint8_t>& blob, const std::vector<uint8_t>& wrapping_key,
                      std::string_view entropy);
}  // namespace imp

}  // namespace bv::db::crypto
