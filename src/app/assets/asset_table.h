// The embedded front end: a read-only table from asset path to its Brotli
// stream, indexed by a perfect hash, plus the SHA-256 digests of the
// scripts in content-security-policy source form ("'sha256-...'").
//
// Tables are generated at build time by tools/asset_gen and compiled into the
// program as constant data. This header is the table's plain C++ shape and
// its lookup; it has no dependency on the desktop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/assets/perfect_hash.h"
#include "core/error.h"

namespace bv::app::assets {

struct AssetEntry {
  std::string_view key;       // "/index.html", "/assets/index-1a2b3c4d.js", ...
  const unsigned char* data;  // raw Brotli stream (RFC 7932), no framing
  size_t size;                // compressed bytes
  size_t plain_size;          // bytes once decompressed
};

struct AssetTable {
  uint64_t hash_key;
  const Displacement* displacements;
  size_t bucket_count;
  const AssetEntry* entries;  // entry i sits in slot i of the perfect hash
  size_t entry_count;
  const std::string_view* script_digests;
  size_t digest_count;
};

// The entry stored under exactly `key` (with its leading "/"), or null. One
// hash computation and one key comparison.
const AssetEntry* find_exact(const AssetTable& table, std::string_view key);

// The decompressed bytes of an entry.
Result<std::string> decompress(const AssetEntry& entry);

struct Asset {
  std::string key;      // the table key that was served
  std::string content;  // decompressed
};

// What the app's scheme serves for a request path: "" means "index.html"; a
// leading "/" is ignored; a path that is no key is tried again with ".html"
// appended, with "/index.html" appended, and as "index.html", first hit wins.
// Nothing when even "index.html" is missing or fails to decompress.
std::optional<Asset> lookup(const AssetTable& table, std::string_view path);

// The Content-Type of a served file, from its name's extension.
std::string_view content_type_for(std::string_view path);

}  // namespace bv::app::assets
