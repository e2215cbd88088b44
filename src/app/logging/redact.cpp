#include "app/logging/redact.h"

#include <cstdint>

namespace bv::logging {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ci(std::string_view s, size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (lower(s[at + i]) != word[i]) return false;
  return true;
}

// Length in bytes of the Unicode white-space character at `at`, or 0.
size_t white_space_len(std::string_view s, size_t at) {
  auto b = [&](size_t i) -> unsigned { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0x100u; };
  unsigned c0 = b(0);
  if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0d)) return 1;
  if (c0 == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;  // U+0085, U+00A0
  if (c0 == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;      // U+1680
  if (c0 == 0xe2 && b(1) == 0x80) {
    unsigned c2 = b(2);
    if ((c2 >= 0x80 && c2 <= 0x8a) || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (c0 == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;  // U+205F
  if (c0 == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

bool token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '=';
}

size_t token_run(std::string_view s, size_t at) {
  size_t end = at;
  while (end < s.size() && token_char(s[end])) ++end;
  return end - at;
}

// Each rule: at position i, returns the prefix length (kept) and the value
// length (masked) when it matches there; value length 0 means no match.
struct Match {
  size_t prefix = 0;
  size_t value = 0;
};

Match match_bearer(std::string_view s, size_t i) {
  if (!starts_with_ci(s, i, "bearer")) return {};
  size_t p = i + 6;
  size_t ws = white_space_len(s, p);
  if (!ws) return {};
  while (ws) {
    p += ws;
    ws = white_space_len(s, p);
  }
  return {p - i, token_run(s, p)};
}

Match match_token(std::string_view s, size_t i) {
  if (!starts_with_ci(s, i, "token")) return {};
  size_t p = i + 5;
  if (p >= s.size() || (s[p] != '=' && s[p] != ':')) return {};
  ++p;
  while (size_t ws = white_space_len(s, p)) p += ws;
  return {p - i, token_run(s, p)};
}

Match match_sign(std::string_view s, size_t i) {
  if (s[i] != '?' && s[i] != '&') return {};
  if (!starts_with_ci(s, i + 1, "sign=")) return {};
  size_t p = i + 6;
  size_t end = p;
  while (end < s.size() && s[end] != '&' && !white_space_len(s, end)) ++end;
  return {p - i, end - p};
}

template <class Rule>
std::string apply_rule(std::string_view s, Rule rule) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    Match m = rule(s, i);
    if (m.value) {
      out.append(s.substr(i, m.prefix));
      out.append("***");
      i += m.prefix + m.value;
    } else {
      out.push_back(s[i]);
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string redact_line(std::string_view line) {
  std::string a = apply_rule(line, match_bearer);
  std::string b = apply_rule(a, match_token);
  return apply_rule(b, match_sign);
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const char* replacement = "\xEF\xBF\xBD";
  while (i < s.size()) {
    unsigned c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    uint32_t min = 0;
    if (c < 0x80) len = 1;
    else if (c >= 0xc2 && c <= 0xdf) len = 2, min = 0x80;
    else if (c >= 0xe0 && c <= 0xef) len = 3, min = 0x800;
    else if (c >= 0xf0 && c <= 0xf4) len = 4, min = 0x10000;
    bool ok = len > 0 && i + len <= s.size();
    uint32_t cp = len == 1 ? c : (c & (0xff >> (len + 1)));
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (ok && len > 1 && (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) ok = false;
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append(replacement);
      ++i;
    }
  }
  return out;
}

Result<size_t> RedactingWriter::write(std::string_view bytes) {
  buffer_.append(bytes);
  size_t nl;
  while ((nl = buffer_.find('\n')) != std::string::npos) {
    std::string line = buffer_.substr(0, nl + 1);
    buffer_.erase(0, nl + 1);
    Status st = sink_(sanitize_utf8(redact_line(line)));
    if (!st.ok()) return std::move(st).error();
  }
  return bytes.size();
}

Status RedactingWriter::flush() {
  if (!buffer_.empty()) {
    Status st = sink_(sanitize_utf8(redact_line(buffer_)));
    if (!st.ok()) return st;
    buffer_.clear();
  }
  return flusher_();
}

}  // namespace bv::logging
