#include "core/errno_text.h"

#include <cstring>

namespace bv {
namespace {

// strerror_r comes in two forms: the GNU one returns the text (which may or
// may not be the buffer), the POSIX one fills the buffer and returns 0.
[[maybe_unused]] std::string text_of(const char* text, const char*) { return text ? text : ""; }
[[maybe_unused]] std::string text_of(int rc, const char* buffer) { return rc == 0 ? buffer : ""; }

}  // namespace

std::string errno_text(int error_number) {
  char buffer[256] = {};
  std::string text = text_of(strerror_r(error_number, buffer, sizeof buffer), buffer);
  if (text.empty()) text = "Unknown error " + std::to_string(error_number);
  return text;
}

}  // namespace bv
