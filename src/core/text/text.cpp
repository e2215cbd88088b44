/*
 * Checks, repairs, trims and escapes text as raw bytes, and converts bytes to hex, percent and
 * base64 form. Strict UTF-8 reading rests on decode_at, which the validity checks, quoting and
 * trimming all use to step through a string. The repair keeps its own byte ranges instead, because
 * it must know how far a broken sequence was still valid. Hex and base64 go through libsodium,
 * whose terminating NUL is dropped from each encoded result. No state is kept between calls.
 */
#include "core/text/text.h"

#include <sodium.h>

#include <cstring>

namespace bv::text {

// The caller must pass i below s.size(), as the first byte is read unchecked. The bits are
// gathered six at a time: E2 82 AC gives 0x2, then 0x82, then 0x20AC, with length 3. When 0 is
// returned, cp may hold a partial value and must not be used.
size_t decode_at(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checked before the continuation bytes are read, so a sequence cut at the end never reads past
  // the view.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // The minimum for each length rejects overlong forms: C0 80 decodes to 0, below the 0x80 that
  // two bytes must reach.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

size_t first_invalid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    const size_t n = decode_at(s, i, cp);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

std::string quote_head(std::string_view value, size_t max_chars) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  size_t chars = 0, i = 0;
  // The limit counts source characters, not output: a byte written as \xNN is four characters long
  // but counts once.
  for (; i < value.size() && chars < max_chars; ++chars) {
    const auto c = static_cast<unsigned char>(value[i]);
    char32_t cp;
    const size_t n = decode_at(value, i, cp);
    if (n == 0 || c < 0x20 || c == 0x7f) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
      }
      // One byte is right for both cases: a control character is one byte long, and after an
      // invalid byte the next one is tried afresh as a possible start.
      ++i;
      continue;
    }
    if (c == '\\' || c == '`') out += '\\';
    out.append(value.substr(i, n));
    i += n;
  }
  // Bytes left over mean the limit ended the loop. The number given is the size of the whole
  // value, not of the part cut off.
  if (i < value.size()) out += "\u2026 (" + std::to_string(value.size()) + " bytes)";
  return out;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // A set top bit in any of the eight bytes means non-ASCII. The index stays at the start of
      // the word, and the code below steps singly up to that byte.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const size_t len = decode_at(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string repair_utf8(std::string_view in) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // The ranges of the Unicode standard's table of well-formed sequences.
    size_t need = 0;
    // These bounds apply to the second byte only; later ones take the full 80 to BF. The narrowed
    // cases shut out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Consume the longest valid prefix; an invalid or cut sequence becomes
    // one replacement character.
    size_t j = i + 1;
    size_t got = 0;
    while (got < need && j < n) {
      const unsigned char b = s[j];
      if (b < (got == 0 ? lo : 0x80) || b > (got == 0 ? hi : 0xBF)) break;
      ++j;
      ++got;
    }
    if (got == need) out.append(reinterpret_cast<const char*>(s + i), need + 1);
    else out += kReplacement;
    // The byte that broke the sequence is not consumed, so it is read again as a possible start.
    // E2 82 41 becomes one U+FFFD followed by "A".
    i = j;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {
// Length of the white-space code point that ends at s[end-1], 0 if none.
size_t white_space_before(std::string_view s, size_t end) {
  // Looks backwards by trying each length from the shortest. A continuation byte cannot start a
  // sequence, so for U+3000 (E3 80 80) lengths 1 and 2 fail and 3 matches.
  for (size_t len = 1; len <= 4 && len <= end; ++len) {
    char32_t cp;
    if (decode_at(s, end - len, cp) == len) return is_white_space(cp) ? len : 0;
  }
  return 0;
}
}  // namespace

std::string_view trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    char32_t cp;
    const size_t len = decode_at(s, start, cp);
    // An invalid byte ends the trimming just as a visible character does.
    if (len == 0 || !is_white_space(cp)) break;
    start += len;
  }
  size_t end = s.size();
  while (end > start) {
    const size_t len = white_space_before(s, end);
    if (len == 0 || end - len < start) break;
    end -= len;
  }
  return s.substr(start, end - start);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Read as unsigned so that the shift by 4 stays within the digit table for bytes of 0x80 and
  // above. Multi-byte characters are encoded byte by byte: C3 A9 becomes %C3%A9.
  for (unsigned char c : s) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string hex(const void* bytes, size_t size) {
  // The extra byte is room for the NUL that sodium_bin2hex writes, removed again below.
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), static_cast<const unsigned char*>(bytes), size);
  out.pop_back();
  return out;
}

namespace {
int sodium_variant(Base64 variant) {
  return variant == Base64::Standard ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

// libsodium reads some bytes outside the alphabet (those of 0x80 and above)
// as digits, so the alphabet is checked here first. "=" may stand only at the
// end of Standard text; libsodium checks how many.
bool in_alphabet(std::string_view text, Base64 variant) {
  const char c62 = variant == Base64::Standard ? '+' : '-';
  const char c63 = variant == Base64::Standard ? '/' : '_';
  size_t end = text.size();
  if (variant == Base64::Standard)
    while (end > 0 && text[end - 1] == '=') --end;
  for (size_t i = 0; i < end; ++i) {
    const char c = text[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == c62 || c == c63))
      return false;
  }
  return true;
}
}  // namespace

std::optional<std::string> base64_decode(std::string_view text, Base64 variant) {
  if (!in_alphabet(text, variant)) return std::nullopt;
  // An upper bound on the decoded size, with the 3 covering an incomplete last group: 7 unpadded
  // characters hold 5 bytes and get room for 6. The real length is set after decoding.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_variant(variant)) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string base64_encode(std::string_view bytes, Base64 variant) {
  const int v = sodium_variant(variant);
  // The length from libsodium includes the NUL: 3 bytes need 5, of which 4 remain after the
  // resize.
  std::string out(sodium_base64_encoded_len(bytes.size(), v), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), v);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace bv::text
