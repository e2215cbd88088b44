// Masking of secrets in log lines, and the writer that applies it line by line.
//
// Three rules, in order, each on the result of the one before; matching
// ignores ASCII case and "white space" is any Unicode White_Space character:
//   1. "bearer" + white space (1 or more)   -> the run [A-Za-z0-9-_.=]+ after it
//   2. "token" + "=" or ":" + white space*  -> the same run
//   3. "?sign=" or "&sign="                 -> everything up to "&" or white space
// The matched run becomes "***". Masking works on bytes, so a line that is not
// valid UTF-8 is masked all the same; sanitize_utf8 then replaces invalid
// sequences so that nothing but valid UTF-8 reaches a log file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace bv::logging {

std::string redact_line(std::string_view line);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// Masks and sanitises each complete line before handing it to the inner
// writer; keeps the unfinished tail until the next line feed or flush().
class RedactingWriter {
 public:
  using Sink = std::function<Status(std::string_view bytes)>;
  using Flusher = std::function<Status()>;
  RedactingWriter(Sink sink, Flusher flusher) : sink_(std::move(sink)), flusher_(std::move(flusher)) {}

  // Returns the count of all bytes given, or the inner writer's error (the
  // failed line is lost; the rest of the buffer stays).
  Result<size_t> write(std::string_view bytes);
  // Passes on an unfinished line (without adding a line feed), then flushes.
  Status flush();

 private:
  Sink sink_;
  Flusher flusher_;
  std::string buffer_;
};

}  // namespace bv::logging
