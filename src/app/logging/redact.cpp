#include "app/logging/redact.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace bv::app::logging {
namespace {

constexpr std::string_view kMask = "***";

unsigned byte(std::string_view s, size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0x100u; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ci(std::string_view s, size_t at, std::string_view word) {
  if (at > s.size() || s.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (lower(s[at + i]) != word[i]) return false;
  return true;
}

// Length in bytes of the Unicode white-space character at `at`, or 0. A line
// feed never counts: masking stays within its line.
size_t white_space_len(std::string_view s, size_t at) {
  unsigned c0 = byte(s, at);
  if (c0 == ' ' || c0 == '\t' || c0 == 0x0b || c0 == 0x0c || c0 == '\r') return 1;
  if (c0 < 0xc2) return 0;
  unsigned c1 = byte(s, at + 1);
  if (c0 == 0xc2) return (c1 == 0x85 || c1 == 0xa0) ? 2 : 0;  // U+0085, U+00A0
  unsigned c2 = byte(s, at + 2);
  if (c0 == 0xe1 && c1 == 0x9a && c2 == 0x80) return 3;  // U+1680
  if (c0 == 0xe2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8a) || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf))
    return 3;                                            // U+2000-200A, 2028, 2029, 202F
  if (c0 == 0xe2 && c1 == 0x81 && c2 == 0x9f) return 3;  // U+205F
  if (c0 == 0xe3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

size_t skip_white_space(std::string_view s, size_t p) {
  while (size_t ws = white_space_len(s, p)) p += ws;
  return p;
}

struct Tables {
  std::array<bool, 256> token{};   // the token alphabet (RFC 6750 b64token, plus % escapes)
  std::array<bool, 256> marker{};  // bytes a marker can begin with
  constexpr Tables() {
    for (int c = 0; c < 256; ++c)
      token[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '.' || c == '~' || c == '+' || c == '/' || c == '=' || c == '%';
    for (char c : {'a', 'A', 'b', 'B', 't', 'T', 'p', 'P', 's', 'S', 'c', 'C', 'd', 'D', 'e', ':', '-', '?', '&'})
      marker[static_cast<unsigned char>(c)] = true;
  }
};
constexpr Tables kTables;

bool token_char(unsigned c) { return c < 256 && kTables.token[c]; }

struct Span {
  size_t begin = 0;
  size_t end = 0;
  bool empty() const { return begin >= end; }
};

// The content of a quoted string whose opening quote ends right before `p`.
// Level 0 is a plain JSON string ("..."), level 1 one nested in another
// (\"...\"), level 2 one nested twice (\\\"...\\\"), and so on: at level n
// the quotes of the string carry 2^n - 1 backslashes. Ends before the
// closing quote, where an enclosing string ends, or at the end of the line.
Span quoted_content(std::string_view s, size_t p, int level) {
  const size_t own = (size_t{1} << level) - 1;  // backslashes before our quotes
  const size_t cycle = size_t{1} << (level + 1);
  size_t j = p;
  for (; j < s.size(); ++j) {
    char c = s[j];
    if (c == '\n' || c == '\r') break;
    if (c != '"') continue;
    size_t run = 0;
    while (j - run > p && s[j - run - 1] == '\\') ++run;
    if (run % cycle == own) return {p, j - own};  // our closing quote
    if (run % (cycle / 2) != own) return {p, j};  // an enclosing string ends
  }
  return {p, j};
}

// The content of a single-quoted string whose quote ends right before `p`.
Span single_quoted_content(std::string_view s, size_t p) {
  size_t j = p;
  for (; j < s.size(); ++j) {
    char c = s[j];
    if (c == '\n' || c == '\r') break;
    if (c != '\'') continue;
    size_t run = 0;
    while (j - run > p && s[j - run - 1] == '\\') ++run;
    if (run % 2 == 0) break;
  }
  return {p, j};
}

// The content of a percent-encoded quoted string (%22...%22) whose opening
// quote ends right before `p`.
Span percent_quoted_content(std::string_view s, size_t p) {
  size_t j = p;
  for (; j < s.size(); ++j) {
    char c = s[j];
    if (c == '\n' || c == '\r' || white_space_len(s, j)) break;
    if (starts_with_ci(s, j, "%22") && !(j >= p + 3 && starts_with_ci(s, j - 3, "%5c"))) break;
  }
  return {p, j};
}

// How many backslashes stand at `p` before a double quote: 2^n - 1 for a
// quote of nesting level n (0 to 4), or -1 when no such quote is there.
int quote_level_at(std::string_view s, size_t p, size_t& after) {
  size_t run = 0;
  while (byte(s, p + run) == '\\') ++run;
  if (byte(s, p + run) != '"') return -1;
  for (int level = 0; level <= 4; ++level)
    if (run == (size_t{1} << level) - 1) {
      after = p + run + 1;
      return level;
    }
  return -1;
}

// Masking sees one line at a time: the end of its content, before the line
// feed (and a carriage return before it).
size_t line_end(std::string_view s) {
  size_t end = s.size();
  if (end > 0 && s[end - 1] == '\n') --end;
  if (end > 0 && s[end - 1] == '\r') --end;
  return end;
}

// What an unquoted value may hold. Tokens and keys use the token alphabet;
// a password or secret may hold any printable character, so its run ends
// only at white space, "&" (the next query field), a quote or a backslash
// (the end of an enclosing string); a cookie header or Digest credentials
// hold blanks, quotes and separators, and run to the end of the line.
enum class Run { kToken, kLoose, kLine };

size_t value_run(std::string_view s, size_t p, Run run) {
  size_t end = p;
  switch (run) {
    case Run::kToken:
      while (token_char(byte(s, end))) ++end;
      return end;
    case Run::kLoose:
      for (unsigned c; (c = byte(s, end)) < 0x100 && c > ' ' && c != 0x7f && !white_space_len(s, end); ++end)
        if (c == '&' || c == '"' || c == '\'' || c == '\\') break;
      return end;
    case Run::kLine: return line_end(s);
  }
  return end;
}

// The value that starts at `p`: a quoted string (plain, nested or single
// quoted), or a run of value bytes.
Span value_at(std::string_view s, size_t p, Run run = Run::kToken) {
  size_t after = 0;
  if (int level = quote_level_at(s, p, after); level >= 0) return quoted_content(s, after, level);
  if (byte(s, p) == '\'') return single_quoted_content(s, p + 1);
  return {p, value_run(s, p, run)};
}

size_t skip_encoded_space(std::string_view s, size_t p) {
  for (;;) {
    if (size_t ws = white_space_len(s, p)) p += ws;
    else if (starts_with_ci(s, p, "%20")) p += 3;
    else if (byte(s, p) == '+') ++p;
    else return p;
  }
}

// After a key's letters at `p`, in any of its spellings: key=value,
// key: value (white space around the separator allowed), a JSON member
// ("key": value, at any level of escaping), a single-quoted member
// ('key': 'value') and a percent-encoded member (%22key%22%3A%22value%22).
Span key_value(std::string_view s, size_t p, Run run) {
  size_t after = 0;
  if (int level = quote_level_at(s, p, after); level >= 0) {
    p = skip_white_space(s, after);
    if (byte(s, p) != ':') return {};
    p = skip_white_space(s, p + 1);
    size_t inner = 0;
    if (quote_level_at(s, p, inner) == level) return quoted_content(s, inner, level);
    return value_at(s, p, run);
  }
  if (byte(s, p) == '\'') {
    p = skip_white_space(s, p + 1);
    if (byte(s, p) != ':' && byte(s, p) != '=') return {};
    return value_at(s, skip_white_space(s, p + 1), run);
  }
  if (starts_with_ci(s, p, "%22")) {
    p = skip_encoded_space(s, p + 3);
    if (!starts_with_ci(s, p, "%3a")) return {};
    p = skip_encoded_space(s, p + 3);
    if (starts_with_ci(s, p, "%22")) return percent_quoted_content(s, p + 3);
    return {p, value_run(s, p, run)};
  }
  p = skip_white_space(s, p);
  if (byte(s, p) != '=' && byte(s, p) != ':') return {};
  return value_at(s, skip_white_space(s, p + 1), run);
}

bool base64url_char(unsigned c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A bare JSON Web Token at `i` ("eyJ" opens the base64url of a JSON header):
// three base64url parts joined by dots, the last one possibly empty.
Span jwt_at(std::string_view s, size_t i) {
  // Only at the start of a run, so that each run is read once.
  if (s.substr(i, 3) != "eyJ" || (i > 0 && base64url_char(static_cast<unsigned char>(s[i - 1])))) return {};
  size_t p = i + 3;
  for (int part = 0; part < 3; ++part) {
    const size_t from = p;
    while (base64url_char(byte(s, p))) ++p;
    if (part < 2 && (p == from || byte(s, p) != '.')) return {};
    if (part < 2) ++p;
  }
  return {i, p};
}

// The password of user:password@ in a URL whose "://" (or ":\/\/" as JSON may
// write it) starts at `i`: from after the first colon of the user part to
// its last "@".
Span url_password_at(std::string_view s, size_t i) {
  size_t p;
  if (s.substr(i, 3) == "://") p = i + 3;
  else if (s.substr(i, 5) == ":\\/\\/") p = i + 5;
  else return {};
  size_t colon = std::string_view::npos, at = std::string_view::npos;
  for (size_t j = p; j < s.size(); ++j) {
    const char c = s[j];
    if (c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '\\' || c == '<' || c == '>' ||
        static_cast<unsigned char>(c) <= ' ' || white_space_len(s, j))
      break;
    if (c == ':' && colon == std::string_view::npos && at == std::string_view::npos) colon = j;
    if (c == '@') at = j;
  }
  if (colon == std::string_view::npos || at == std::string_view::npos || at < colon) return {};
  return {colon + 1, at};
}

// Digest credentials: "digest", white space, then a parameter (name=).
Span digest_at(std::string_view s, size_t i) {
  if (!starts_with_ci(s, i, "digest")) return {};
  size_t p = i + 6;
  if (!white_space_len(s, p)) return {};
  p = skip_white_space(s, p);
  size_t name = p;
  while ((byte(s, name) | 0x20) >= 'a' && (byte(s, name) | 0x20) <= 'z') ++name;
  if (name == p || byte(s, name) != '=') return {};
  return {p, value_run(s, p, Run::kLine)};
}

// Where the next "-----END" of a line stands, found once for all the blocks
// that begin before it (positions asked for only grow within a line).
struct EndFinder {
  size_t from = std::string_view::npos;
  size_t at = std::string_view::npos;
  size_t next(std::string_view line, size_t pos) {
    if (from == std::string_view::npos || pos < from || (at != std::string_view::npos && pos > at)) {
      from = pos;
      at = line.find("-----END", pos);
    }
    return at;
  }
};

// The body of a PEM private key block whose "-----BEGIN" starts at `i`, up
// to its "-----END" or the end of the line; sets `open` when the block goes
// on past the line.
Span private_key_at(std::string_view s, size_t i, bool& open, EndFinder& ends) {
  if (!starts_with_ci(s, i, "-----begin ")) return {};
  const std::string_view line = s.substr(0, line_end(s));
  constexpr size_t kLongestLabel = 64;
  const size_t label_end = line.substr(0, std::min(line.size(), i + 11 + kLongestLabel)).find("-----", i + 11);
  if (label_end == std::string_view::npos) return {};
  const std::string_view label = line.substr(i + 11, label_end - (i + 11));
  if (label.size() < 11 || label.substr(label.size() - 11) != "PRIVATE KEY") return {};
  const size_t body = label_end + 5;
  const size_t end = ends.next(line, body);
  if (end == std::string_view::npos) open = true;
  return {body, end == std::string_view::npos ? line.size() : end};
}

// The secret that a marker beginning at `i` hides, if any.
Span secret_after(std::string_view s, size_t i, bool& key_open, EndFinder& ends) {
  switch (lower(s[i])) {
    case 'b': {
      size_t p = i;
      if (starts_with_ci(s, i, "bearer")) p += 6;
      else if (starts_with_ci(s, i, "basic")) p += 5;
      else return {};
      if (!white_space_len(s, p)) return {};
      return value_at(s, skip_white_space(s, p));
    }
    case 't':
      if (!starts_with_ci(s, i, "token")) return {};
      return key_value(s, i + 5, Run::kToken);
    case 'p':
      if (starts_with_ci(s, i, "password")) return key_value(s, i + 8, Run::kLoose);
      if (starts_with_ci(s, i, "passwd")) return key_value(s, i + 6, Run::kLoose);
      return {};
    case 's':  // also client_secret
      if (!starts_with_ci(s, i, "secret")) return {};
      return key_value(s, i + 6, Run::kLoose);
    case 'c':  // also Set-Cookie
      if (!starts_with_ci(s, i, "cookie")) return {};
      return key_value(s, i + 6, Run::kLine);
    case 'd': return digest_at(s, i);
    case 'e': return jwt_at(s, i);
    case ':': return url_password_at(s, i);
    case '-': return private_key_at(s, i, key_open, ends);
    case 'a':
      for (std::string_view key : {"api_key", "api-key", "apikey"})
        if (starts_with_ci(s, i, key)) return key_value(s, i + key.size(), Run::kToken);
      return {};
    case '?':
    case '&': {
      if (!starts_with_ci(s, i + 1, "sign=")) return {};
      size_t p = i + 6;
      size_t end = p;
      while (end < s.size() && s[end] != '&' && s[end] != '\n' && !white_space_len(s, end)) ++end;
      return {p, end};
    }
    default: return {};
  }
}

}  // namespace

void append_sanitized(std::string_view s, std::string& out) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s.data() + j, 8);
      if (w & 0x8080808080808080ULL) break;
      j += 8;
    }
    while (j < n && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    out.append(s.data() + i, j - i);
    i = j;
    if (i >= n) break;
    unsigned c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    uint32_t min = 0;
    if (c >= 0xc2 && c <= 0xdf) len = 2, min = 0x80;
    else if (c >= 0xe0 && c <= 0xef) len = 3, min = 0x800;
    else if (c >= 0xf0 && c <= 0xf4) len = 4, min = 0x10000;
    bool ok = len > 0 && i + len <= n;
    uint32_t cp = c & (0xffu >> (len + 1));
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (ok && (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) ok = false;
    if (ok) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
}

namespace {

// Masks one line (with its line feed, if any). Sets `key_open` when a
// private key block begins on it and goes on past it.
void append_masked_line(std::string_view s, std::string& out, bool& key_open) {
  size_t emitted = 0;  // s[0, emitted) is in `out`
  bool pending = false;
  Span mask;  // the masked stretch not yet written
  EndFinder ends;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!kTables.marker[static_cast<unsigned char>(s[i])]) continue;
    Span v = secret_after(s, i, key_open, ends);
    if (v.empty()) continue;
    if (pending && v.begin <= mask.end) {
      if (v.end > mask.end) mask.end = v.end;
      continue;
    }
    if (pending) {
      append_sanitized(s.substr(emitted, mask.begin - emitted), out);
      out.append(kMask);
      emitted = mask.end;
    }
    mask = {v.begin < emitted ? emitted : v.begin, v.end};
    pending = true;
  }
  if (pending) {
    append_sanitized(s.substr(emitted, mask.begin - emitted), out);
    out.append(kMask);
    emitted = mask.end;
  }
  append_sanitized(s.substr(emitted), out);
}

// A line inside a PEM block: base64 text, a header ("Proc-Type: ...") or
// nothing, blanks aside.
bool private_key_body(std::string_view content) {
  for (size_t i = 0; i < content.size(); ++i) {
    const auto c = static_cast<unsigned char>(content[i]);
    if (std::isalnum(c) || c == '+' || c == '/' || c == '=' || c == ' ' || c == '\t') continue;
    return starts_with_ci(content, 0, "proc-type:") || starts_with_ci(content, 0, "dek-info:");
  }
  return true;
}

}  // namespace

void append_masked(std::string_view text, std::string& out, MaskState& state) {
  for (size_t at = 0; at < text.size();) {
    size_t next = text.find('\n', at);
    next = next == std::string_view::npos ? text.size() : next + 1;
    std::string_view line = text.substr(at, next - at);
    at = next;
    if (state.in_private_key) {
      size_t content = line.size();
      while (content > 0 && (line[content - 1] == '\n' || line[content - 1] == '\r')) --content;
      const size_t end = line.find("-----END");
      if (end != std::string_view::npos) {
        if (end > 0) out.append(kMask);
        line.remove_prefix(end);
        state.in_private_key = false;
      } else if (private_key_body(line.substr(0, content))) {
        if (content > 0) out.append(kMask);
        out.append(line.substr(content));
        continue;
      } else {
        state.in_private_key = false;
      }
    }
    bool key_open = false;
    append_masked_line(line, out, key_open);
    if (key_open) state.in_private_key = true;
  }
}

void append_masked(std::string_view text, std::string& out) {
  MaskState state;
  append_masked(text, out, state);
}

std::string redact_line(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 8);
  append_masked(line, out);
  return out;
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_sanitized(s, out);
  return out;
}

Status RedactingWriter::emit(std::string_view line) {
  scratch_.clear();
  append_masked(line, scratch_, state_);
  return sink_(scratch_);
}

Result<size_t> RedactingWriter::write(std::string_view bytes) {
  size_t start = 0;
  if (!buffer_.empty()) {
    size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      buffer_.append(bytes);
      return bytes.size();
    }
    buffer_.append(bytes.substr(0, nl + 1));
    start = nl + 1;
    Status st = emit(buffer_);
    buffer_.clear();
    if (!st.ok()) {
      buffer_.assign(bytes.substr(start));
      return std::move(st).error();
    }
  }
  for (size_t nl; (nl = bytes.find('\n', start)) != std::string_view::npos;) {
    Status st = emit(bytes.substr(start, nl + 1 - start));
    start = nl + 1;
    if (!st.ok()) {
      buffer_.assign(bytes.substr(start));
      return std::move(st).error();
    }
  }
  buffer_.append(bytes.substr(start));
  return bytes.size();
}

Status RedactingWriter::flush() {
  if (!buffer_.empty()) {
    Status st = emit(buffer_);
    if (!st.ok()) return st;
    buffer_.clear();
  }
  return flusher_();
}

}  // namespace bv::app::logging
