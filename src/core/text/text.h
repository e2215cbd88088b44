// Text helpers shared by the whole host: UTF-8 checking, decoding and repair,
// Unicode white space and trimming, ASCII lower case, and hex and base64
// (through libsodium).
//
// UTF-8 is read strictly everywhere: overlong forms, surrogates, code points
// above U+10FFFF and cut sequences are invalid. repair_utf8 replaces each
// maximal invalid subpart with U+FFFD, as the Unicode standard recommends.
//
// Thread-safe: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bv::text {

// Decodes the code point that starts at s[i] into `cp` and returns its
// length in bytes; 0 when the bytes there are not valid UTF-8.
size_t decode_at(std::string_view s, size_t i, char32_t& cp);

// True when `s` is valid UTF-8.
bool valid_utf8(std::string_view s);
// The offset of the first byte that does not start valid UTF-8, or npos.
size_t first_invalid_utf8(std::string_view s);

// A short, escaped head of an outside value for a message: at most
// `max_chars` characters of it, with control characters, backslashes,
// backticks and bytes that are not UTF-8 written as \n, \\, \`, \xNN, and
// "… (N bytes)" after a cut. The value of a refusal never makes a long text.
inline constexpr size_t kQuoteHeadChars = 48;
std::string quote_head(std::string_view value, size_t max_chars = kQuoteHeadChars);

// `s` with every invalid sequence replaced by U+FFFD; valid input unchanged.
std::string repair_utf8(std::string_view s);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);

// `s` without Unicode white space at either end. Bytes that are not valid
// UTF-8 are never trimmed.
std::string_view trim(std::string_view s);

// ASCII letters lower-cased; every other byte unchanged.
std::string ascii_lower(std::string_view s);

// Every byte but A-Z a-z 0-9 - _ . ! ~ * ' ( ) percent-encoded (upper-case
// hex), as the page's encodeURIComponent does: safe as one path segment or
// one query value.
std::string percent_encode(std::string_view s);

// Lower-case hex of bytes.
std::string hex(const void* bytes, size_t size);
inline std::string hex(std::string_view bytes) { return hex(bytes.data(), bytes.size()); }

enum class Base64 {
  Standard,  // "+" "/", "=" padding required in canonical form
  UrlNoPad,  // "-" "_", no padding
};

// Decodes base64 strictly: no white space, no characters outside the
// alphabet, and unused bits of the last character must be zero.
std::optional<std::string> base64_decode(std::string_view text, Base64 variant);
std::string base64_encode(std::string_view bytes, Base64 variant);

}  // namespace bv::text
