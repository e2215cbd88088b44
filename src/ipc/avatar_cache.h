// The avatar cache: one local copy per avatar address under files/avatars,
// fetched once with a client of its own and answered from disk afterwards.
//
// Invariants: only http and https addresses are fetched; a file appears at
// its final name only complete (written under a temporary name in the same
// folder, then renamed), so a partial file is never answered as cached; a
// file of 0 bytes is not a cache entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"

namespace bv::ipc {

struct AvatarOptions {
  // Total time of one request: connect, send, head and the whole body.
  Millis request_timeout{10'000};
  // Largest image accepted, in bytes.
  uint64_t max_bytes = 2'097'152;
};

// The file extension for an address: the last path segment's part after its
// last dot, lower-cased, when it is 1 to 5 ASCII letters or digits; else
// "jpg". Never fails.
std::string avatar_ext_from_url(std::string_view url);

// The cache file name of a trimmed address: the first 16 lower-case hex
// characters of its SHA-256, a dot and avatar_ext_from_url.
std::string avatar_file_name(std::string_view trimmed_url);

// The path of the cached copy of `url`, fetching it when no copy of more
// than 0 bytes exists. `app_data_dir` is the application data folder.
// Errors (their texts go to the page): "url empty", "http 404 Not Found",
// "avatar too large", "empty body", the HTTP client's or the file system's
// error text.
Result<std::filesystem::path> avatar_cache(const std::filesystem::path& app_data_dir, std::string_view url,
                                           const AvatarOptions& options = {});

}  // namespace bv::ipc
