// Small text helpers of the command surface.
#pragma once

#include <string>
#include <string_view>

namespace bv::ipc {

// Trims the Unicode White_Space characters at both ends of UTF-8 text.
// Bytes that are not valid UTF-8 are never trimmed.
std::string_view trim_ws(std::string_view s);

// True when `s` is valid UTF-8.
bool valid_utf8(std::string_view s);

// ASCII lower-casing.
std::string ascii_lower(std::string_view s);

}  // namespace bv::ipc
