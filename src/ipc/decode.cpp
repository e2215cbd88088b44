/*
 * Turns single JSON values into C++ strings, booleans and integers, or into a refusal text that
 * says what was found and what was wanted. The readers check the JSON kind first and, for
 * integers, the range second; a wrong kind goes through invalid_type and a bad range through
 * invalid_value. Both build their text on describe_found, which quotes strings in shortened,
 * escaped form. Nothing is shared between calls, and failures come back as Error values.
 */
#include "ipc/decode.h"

#include <limits>

#include "core/text/text.h"

namespace bv::ipc {
namespace {

// A string as the texts quote it: double quotes around it, with quotes,
// backslashes and control characters escaped.
// The value in quotes, escaped; a long one only by its head, then "…" and
// its length, so that a refusal stays short whatever the page sent.
std::string quoted(const std::string& whole) {
  std::string_view s = whole;
  size_t chars = 0, cut = 0;
  // Counts characters rather than bytes: each round takes one lead byte and then its continuation
  // bytes (10xxxxxx), so the cut never falls inside a UTF-8 character. "é" is two bytes but counts
  // once.
  while (cut < s.size() && chars < text::kQuoteHeadChars) {
    ++chars;
    ++cut;
    while (cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) ++cut;
  }
  s = s.substr(0, cut);
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  // The length given is that of the whole value in bytes, while the cut was counted in characters.
  if (cut < whole.size()) out += "\u2026 (" + std::to_string(whole.size()) + " bytes)";
  return out;
}

std::string float_text(double d) {
  // Shortest text that reads back to the same double, always with a decimal
  // point or exponent ("1.0", "2.5", "1.8446744073709552e+19").
  return Json(d).dump();
}

std::string invalid_value(const Json& found, std::string_view wanted) {
  return "invalid value: " + describe_found(found) + ", expected " + std::string(wanted);
}

// Shared by the integer readers. For i32, 3000000000 is above 2147483647 and gives "invalid value:
// integer `3000000000`, expected i32", whereas 2.0 is a float and falls through to the invalid
// type text.
template <class T>
Result<T> read_int(const Json& v, const char* wanted) {
  // Must be tested before is_number_integer, which in nlohmann is true for unsigned values too; a
  // number above the int64 maximum would otherwise be read through int64_t.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return Error(invalid_value(v, wanted));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) return Error(invalid_value(v, wanted));
      return static_cast<T>(i);
    } else {
      if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return Error(invalid_value(v, wanted));
      return static_cast<T>(i);
    }
  }
  return Error(invalid_type(v, wanted));
}

}  // namespace

std::string describe_found(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unknown";
  }
}

std::string invalid_type(const Json& found, std::string_view wanted) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(wanted);
}

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return Error(invalid_type(v, kWantString));
  return v.get<std::string>();
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return Error(invalid_type(v, kWantBool));
  return v.get<bool>();
}

Result<uint64_t> read_u64(const Json& v) { return read_int<uint64_t>(v, kWantU64); }
Result<int64_t> read_i64(const Json& v) { return read_int<int64_t>(v, kWantI64); }
Result<int32_t> read_i32(const Json& v) { return read_int<int32_t>(v, kWantI32); }

}  // namespace bv::ipc
