/*
 * Screens JSON text before nlohmann/json builds a value from it, and turns the parser's exceptions
 * into error results or short descriptions. parse() and parse_ordered() share one template and
 * differ only in the value type they build. text_problem() runs similar checks but throws the
 * parsed value away and reports what went wrong and, for most problems, where. dump() goes the
 * other way, from value to text.
 */
#include "core/json/json.h"

#include <exception>

#include "core/text/text.h"

namespace bv::json {
namespace {

template <class J>
Result<J> parse_as(std::string_view text, size_t max_depth) {
  if (nesting_depth(text, max_depth) > max_depth) return Error(too_deep_text(max_depth));
  // The parser takes a NUL byte for the end of the input and would accept
  // `{"a":1}\0garbage` as `{"a":1}`. JSON text never holds a raw NUL (inside
  // strings it must be escaped), so one anywhere is refused.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos)
    return Error("JSON text holds a NUL byte at offset " + std::to_string(nul));
  try {
    return J::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

}  // namespace

size_t nesting_depth(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  // Going byte by byte is enough for UTF-8: the bytes of longer characters are all 0x80 or above,
  // so none can pass for a quote, backslash or bracket.
  for (char c : text) {
    if (in_string) {
      // The flag covers exactly one byte. In "a\\" the second backslash clears it, so the quote
      // after it closes the string.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          // With max_depth 2, "[[[" returns 3 at the third bracket and the rest is not read.
          if (deepest > max_depth) return max_depth + 1;
        }
        break;
      case ']':
      case '}':
        // A stray closer must not wrap the unsigned count: "]][" gives 1.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

std::string too_deep_text(size_t max_depth) {
  return "JSON nested deeper than " + std::to_string(max_depth) + " levels";
}

Result<Json> parse(std::string_view text, size_t max_depth) { return parse_as<Json>(text, max_depth); }

std::string text_problem(std::string_view text, size_t max_depth) {
  if (size_t bad = text::first_invalid_utf8(text); bad != std::string_view::npos)
    return "invalid UTF-8 at byte " + std::to_string(bad);
  if (nesting_depth(text, max_depth) > max_depth) return too_deep_text(max_depth);
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) return "NUL byte at byte " + std::to_string(nul);
  // The specific handlers come first because both types derive from std::exception.
  try {
    const Json parsed = Json::parse(text.begin(), text.end());
    (void)parsed;
  } catch (const Json::parse_error& e) {
    // e.byte counts from 1 and points past the byte that failed.
    return "syntax error at byte " + std::to_string(e.byte > 0 ? e.byte - 1 : 0);
  } catch (const Json::out_of_range&) {
    // A number such as 1e999 is well formed but does not fit a double.
    return "number out of range";
  } catch (const std::exception&) {
    return "not JSON text";
  }
  return {};
}

Result<OrderedJson> parse_ordered(std::string_view text, size_t max_depth) {
  return parse_as<OrderedJson>(text, max_depth);
}

// The default error handler would throw on invalid UTF-8; an indent of -1 keeps the text on one
// line.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump(const OrderedJson& value) { return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

}  // namespace bv::json
