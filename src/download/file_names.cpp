/*
 * Turns an attachment row into the place its download has on disk, and checks paths and URLs as
 * plain text. The creation time gives the month folder, and the id plus the cleaned name gives the
 * file name. The partial path is built from the final one, so the two stay side by side. No state
 * is kept, so equal rows give equal paths.
 */
#include "download/file_names.h"

#include <cstdio>
#include <vector>

#include "core/text/text.h"

namespace bv::download {
namespace fs = std::filesystem;

namespace {

bool reserved(char32_t c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|': return true;
    default: return false;
  }
}

bool control_or_bidi(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  // embeddings and overrides, isolates, and the marks that reorder text
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

// The bytes view points into the caller's name or at a static underscore, so the name must outlive
// the list.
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
  // The corrections take out leap days so that dividing by 365 gives a year from 0 to 399.
  const int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  // Months count from March as 0. For ms = 0, doy is 306 and mp is 10, giving January, and the
  // year moves up by one to 1970.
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
    size_t len = text::decode_at(name, i, cp);
    if (len == 0) {
      // One bad byte becomes one underscore, and stepping a single byte keeps the loop moving.
      chars.push_back({U'_', kUnderscore});
      ++i;
      continue;
    }
    if (reserved(cp) || control_or_bidi(cp)) chars.push_back({U'_', kUnderscore});
    else chars.push_back({cp, name.substr(i, len)});
    i += len;
  }
  // Replacement has already happened, so a leading tab is now an underscore and is not trimmed.
  size_t begin = 0, end = chars.size();
  while (begin < end && text::is_white_space(chars[begin].cp)) ++begin;
  while (end > begin && text::is_white_space(chars[end - 1].cp)) --end;
  while (begin < end && chars[begin].cp == U'.') ++begin;
  if (begin == end) return "file";
  std::string out;
  for (size_t k = begin, n = 0; k < end && n < kNameMaxChars; ++k, ++n) {
    // Stops before a character that would not fit whole: four-byte characters end at 50, not 60.
    if (out.size() + chars[k].bytes.size() > kNameMaxBytes) break;
    out.append(chars[k].bytes);
  }
  return out;
}

fs::path final_path_for(const fs::path& files_dir, const db::AttachmentRow& row) {
  return files_dir / yyyymm_from_ms(row.created_at) /
         (row.id + "-" + sanitize_filename(row.name ? *row.name : std::string("file")));
}

fs::path part_path_for(const fs::path& files_dir, const db::AttachmentRow& row) {
  return fs::path(final_path_for(files_dir, row).string() + ".part");
}

std::string strip_url_query(std::string_view url) {
  auto q = url.find('?');
  return std::string(q == std::string_view::npos ? url : url.substr(0, q));
}

bool path_inside(const fs::path& root, const fs::path& path) {
  if (!path.is_absolute() || !root.is_absolute()) return false;
  // Under /a, /a/b gives "b", /a itself gives "." and /x gives "../x"; only the first passes.
  auto rel = path.lexically_normal().lexically_relative(root.lexically_normal());
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

}  // namespace bv::download
