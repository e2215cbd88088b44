// The hash-and-displace index of the embedded asset table.
//
// Shared by the build-time generator (tools/asset_gen) and the run-time
// lookup, so both place every key in the same slot. A key is hashed once;
// the hash picks a bucket and two slot terms; the bucket's displacement
// pair (d0, d1) turns the terms into the key's slot:
//   slot = (t1 + d0 * t2 + d1) mod entry_count
// The generator chooses a hash key and one pair per bucket so that every key
// lands in its own slot (a minimal perfect hash).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bv::app::assets {

struct Displacement {
  uint32_t d0;
  uint32_t d1;
};

inline constexpr uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// FNV-1a over the key's bytes, started from the hash key, then mixed.
inline constexpr uint64_t key_hash(std::string_view key, uint64_t hash_key) {
  uint64_t h = 0xcbf29ce484222325ULL ^ hash_key;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return mix64(h);
}

struct HashTerms {
  size_t bucket;
  uint64_t t1;
  uint64_t t2;
};

inline constexpr HashTerms hash_terms(uint64_t h, size_t bucket_count) {
  return {static_cast<size_t>(mix64(h ^ 0x9e3779b97f4a7c15ULL) % bucket_count), h & 0xffffffffULL, (h >> 32) | 1ULL};
}

inline constexpr size_t slot_of(const HashTerms& t, Displacement d, size_t entry_count) {
  return static_cast<size_t>((t.t1 + static_cast<uint64_t>(d.d0) * t.t2 + d.d1) % entry_count);
}

// About five keys per bucket (40 keys: 8 pairs).
inline constexpr size_t bucket_count_for(size_t entry_count) { return entry_count == 0 ? 1 : (entry_count + 4) / 5; }

}  // namespace bv::app::assets
