// Making and keeping secret keys on disk: 32 bytes from the system's random
// generator, and a new file written so that it is either complete or absent
// and never replaces one that exists. Shared by the store's key file and the
// platform's private wrapping-key file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/error.h"

namespace bv {

using KeyBytes = std::array<uint8_t, 32>;

// 32 bytes from getrandom. Error: "getrandom failed: <errno text>".
Result<KeyBytes> random_key();

// Writes a new file atomically: a temporary name (mode 0600), fsync, link
// into place without replacing anything, fsync of the folder. Fails when
// `path` appeared meanwhile (the caller then reads that file).
Status write_new_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace bv
