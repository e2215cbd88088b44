#include "download/file_names.h"

#include <cstdio>

namespace bv::download {
namespace fs = std::filesystem;

namespace {

// Decodes one UTF-8 character at `s[i]`; answers its length and code point,
// or length 0 for an invalid sequence.
size_t decode_utf8(std::string_view s, size_t i, char32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t len;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool reserved(char32_t c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

bool control_or_bidi(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  // embeddings and overrides, isolates, and the marks that reorder text
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
         c == 0x061C;
}

// Unicode White_Space.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

struct Char {
  char32_t cp;
  std::string_view bytes;
};

}  // namespace

std::string yyyymm_from_ms(int64_t ms) {
  int64_t secs = ms / 1000;
  if (secs < 0) secs = 0;
  // Days to civil date, eras of 400 years counted from 0000-03-01.
  const int64_t z = secs / 86'400 + 719'468;
  const int64_t era = z / 146'097;
  const int64_t doe = z - era * 146'097;
  const int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld%02lld", static_cast<long long>(year), static_cast<long long>(month));
  return buf;
}

std::string sanitize_filename(std::string_view name) {
  static constexpr std::string_view kUnderscore = "_";
  std::vector<Char> chars;
  for (size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    size_t len = decode_utf8(name, i, cp);
    if (len == 0) {
      chars.push_back({U'_', kUnderscore});
      ++i;
      continue;
    }
    if (reserved(cp) || control_or_bidi(cp)) chars.push_back({U'_', kUnderscore});
    else chars.push_back({cp, name.substr(i, len)});
    i += len;
  }
  size_t begin = 0, end = chars.size();
  while (begin < end && white_space(chars[begin].cp)) ++begin;
  while (end > begin && white_space(chars[end - 1].cp)) --end;
  while (begin < end && chars[begin].cp == U'.') ++begin;
  if (begin == end) return "file";
  std::string out;
  for (size_t k = begin, n = 0; k < end && n < kNameMaxChars; ++k, ++n) {
    if (out.size() + chars[k].bytes.size() > kNameMaxBytes) break;
    out.append(chars[k].bytes);
  }
  return out;
}

fs::path final_path_for(const fs::path& files_dir, const AttachmentRow& row) {
  return files_dir / yyyymm_from_ms(row.created_at) /
         (row.id + "-" + sanitize_filename(row.name ? *row.name : std::string("file")));
}

fs::path part_path_for(const fs::path& files_dir, const AttachmentRow& row) {
  return fs::path(final_path_for(files_dir, row).string() + ".part");
}

std::string strip_url_query(std::string_view url) {
  auto q = url.find('?');
  return std::string(q == std::string_view::npos ? url : url.substr(0, q));
}

bool path_inside(const fs::path& root, const fs::path& path) {
  if (!path.is_absolute() || !root.is_absolute()) return false;
  auto rel = path.lexically_normal().lexically_relative(root.lexically_normal());
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

}  // namespace bv::download
