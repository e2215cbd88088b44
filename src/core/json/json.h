// JSON as it enters the host from outside (stream frames, command arguments,
// service responses, update manifests), parsed with a bound on nesting.
//
// nlohmann/json parses iteratively but copies, compares, dumps and destroys
// values recursively, so a value nested a hundred thousand levels deep would
// overflow the stack long after it parsed. Every parse of outside input goes
// through here; text nested deeper than the limit is refused before a value
// is built. No real payload of this program comes near the limit.
//
// Thread-safe: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace bv {

// Keys sorted (plain records) and keys in insertion order (records whose key
// order is fixed on the wire), the program's two JSON types.
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace json {

inline constexpr size_t kMaxDepth = 256;

// The deepest nesting of arrays and objects in `text` (brackets inside
// strings do not count), or max_depth + 1 as soon as it goes past max_depth.
// Text that is not JSON gives some number; only parsing decides validity.
size_t nesting_depth(std::string_view text, size_t max_depth = kMaxDepth);

// The refusal text for text nested too deep.
std::string too_deep_text(size_t max_depth = kMaxDepth);

// Parses `text` as one JSON value with nothing after it but white space.
// Fails with too_deep_text() when arrays and objects nest deeper than
// `max_depth`, on a NUL byte anywhere, and with the parser's text when it
// does not parse. Duplicate keys: the later wins.
Result<Json> parse(std::string_view text, size_t max_depth = kMaxDepth);
Result<OrderedJson> parse_ordered(std::string_view text, size_t max_depth = kMaxDepth);

// Why `text` is not JSON text, in a few words that quote none of it:
// "invalid UTF-8 at byte N", "number out of range", "NUL byte at byte N",
// "syntax error at byte N" (bytes count from 0), or too_deep_text(). Empty
// when it parses.
std::string text_problem(std::string_view text, size_t max_depth = kMaxDepth);

// Compact text of a value; invalid UTF-8 in strings becomes U+FFFD.
std::string dump(const Json& value);
std::string dump(const OrderedJson& value);

// Appends the escape dump() writes inside a string for `c`, which is a
// quote, a backslash or a control character (below 0x20): \" \\ \b \f \n
// \r \t, the other control characters as \u00xx. For the writers that build
// JSON text by hand and must match dump() byte for byte. Other bytes are
// the caller's to copy.
inline void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out.push_back(kHex[(c >> 4) & 0xF]);
  out.push_back(kHex[c & 0xF]);
}

}  // namespace json
}  // namespace bv
