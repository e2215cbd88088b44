// Log lines with anything in them: masking keeps every line feed, writes
// and writes valid UTF-8 only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/logging/redact.h"
#include "core/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out;
  bv::app::logging::append_masked(text, out);
  if (std::count(out.begin(), out.end(), '\n') != std::count(text.begin(), text.end(), '\n')) __builtin_trap();
  if (!bv::text::valid_utf8(out)) __builtin_trap();
  return 0;
}
