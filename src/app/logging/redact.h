// Masking of secrets in log lines, and the writer that applies it line by line.
//
// A secret is whatever follows one of these markers (ASCII case ignored,
// "white space" is any Unicode White_Space character):
//   1. "bearer" or "basic" + white space (1 or more)
//   2. a key -- "token" (also inside access_token, refresh_token), "password",
//      "api_key", "api-key" or "apikey" -- in any of its usual spellings:
//        key=value, key: value, key = value      (white space around = or :)
//        "key": value                           (a JSON member)
//        \"key\": \"value\", \\\"key\\\": ...     (JSON escaped once, twice, ...)
//        'key': 'value'                         (single quotes)
//        %22key%22%3A%22value%22                (percent-encoded JSON)
//   3. "?sign=" or "&sign="                          -> up to "&" or white space
//   4. "secret" (also client_secret), "passwd": as "password" in 2
//   5. "cookie" (also Set-Cookie) as a key in 2    -> the rest of the line
//      (or the quoted string)
//   6. "digest" + white space + name=             -> the rest of the line
//   7. a bare JSON Web Token ("eyJ" + two dots)    -> the whole token
//   8. user:password@ after "://" in a URL         -> the password
//   9. "-----BEGIN ... PRIVATE KEY-----"           -> every line up to
//      "-----END" (the block's base64 and header lines; a line of anything
//      else ends it)
// After markers 1, 2 and 4 the secret is the whole quoted string when the value
// opens with a quote of its spelling, else the run of the token alphabet
// (letters, digits and - _ . ~ + / = %: base64, base64url, JWT dots and
// percent escapes); a password's unquoted value runs on over any printable
// character up to white space or one of & " ' \. Every marker is
// found in the line as given, so markers that repeat or chain ("Bearer
// Bearer x", "Bearer token: x", "token:token:x") hide every value after each
// of them; each maximal masked stretch becomes "***".
//
// Masking works on bytes, so a line that is not valid UTF-8 is masked all the
// same; the clear text is then sanitised (invalid sequences become U+FFFD) so
// that nothing but valid UTF-8 reaches a log file. Masking never removes or
// adds a line feed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace bv::app::logging {

std::string redact_line(std::string_view line);

// What masking carries from one line to the next: whether a private key
// block is open.
struct MaskState {
  bool in_private_key = false;
};

// Appends the masked and sanitised form of `text` (any number of lines) to
// `out`. Allocates nothing beyond the growth of `out`. The first form
// carries `state` over from earlier lines of the same stream.
void append_masked(std::string_view text, std::string& out, MaskState& state);
void append_masked(std::string_view text, std::string& out);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);
void append_sanitized(std::string_view bytes, std::string& out);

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
  Status emit(std::string_view line);

  Sink sink_;
  Flusher flusher_;
  std::string buffer_;
  std::string scratch_;  // the masked line, reused
  MaskState state_;
};

}  // namespace bv::app::logging
