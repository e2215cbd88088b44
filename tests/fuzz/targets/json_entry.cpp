// The one parse of outside JSON. A value that parses writes back to text
// that parses to the same value; text holding a NUL never parses.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = bv::json::parse(text);
  auto ordered = bv::json::parse_ordered(text);
  if (value.ok() != ordered.ok()) __builtin_trap();
  if (!value.ok()) return 0;
  if (text.find('\0') != std::string_view::npos) __builtin_trap();
  auto again = bv::json::parse(bv::json::dump(*value));
  if (!again.ok()) __builtin_trap();
  // Invalid UTF-8 inside strings is written as U+FFFD both times.
  if (bv::json::dump(*again) != bv::json::dump(*value)) __builtin_trap();
  return 0;
}
