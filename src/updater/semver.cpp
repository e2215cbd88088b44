/*
 * Parses, prints and orders semantic versions. parse_semver() cuts the text from the back, build
 * metadata first, then the pre-release, then the three numbers, and gives nullopt as soon as one
 * part breaks the format. The comparison walks the same parts from the front and uses
 * compare_list() and compare_ident() for the identifier lists. to_string() puts the parts together
 * again.
 */
#include "updater/semver.h"

#include <algorithm>
#include <charconv>

namespace bv::updater {
namespace {

// False for an empty string, on which all_of alone would be true.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Refuses a leading zero ("01", though "0" is fine) and a value beyond 64 bits:
// 18446744073709551616 makes from_chars report an error instead of wrapping.
std::optional<uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dot-separated identifiers; numeric pre-release identifiers must not have
// leading zeros (build metadata may).
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches empty identifiers wherever they stand: in "rc." the dot at 2 sets start to 3, the
    // next piece is empty and the whole text is refused.
    if (id.empty() || !std::all_of(id.begin(), id.end(), ident_char)) return std::nullopt;
    if (pre && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::strong_ordering compare_ident(const std::string& a, const std::string& b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Compare by value without overflow: strip leading zeros, then length, then text.
    auto strip = [](const std::string& s) {
      size_t i = s.find_first_not_of('0');
      return i == std::string::npos ? std::string_view() : std::string_view(s).substr(i);
    };
    auto sa = strip(a), sb = strip(b);
    // With the zeros gone, more digits means a larger number: "9" against "10" is length 1 against
    // 2, so less. Equal lengths order correctly as text.
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    if (auto c = sa.compare(sb); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.size() <=> b.size();  // "01" after "1" in build metadata
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::strong_ordering compare_list(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = compare_ident(a[i], b[i]); c != 0) return c;
  // All shared identifiers are equal here, so the shorter list is lower: "rc" comes before "rc.1".
  return a.size() <=> b.size();
}

}  // namespace

std::string_view trim_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // Build metadata has to go first because it may contain "-". In "1.0.0+a-b" a search for the
  // dash first would take "b" for a pre-release.
  size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto b = identifiers(text.substr(plus + 1), false);
    if (!b) return std::nullopt;
    v.build = std::move(*b);
    text = text.substr(0, plus);
  }
  size_t dash = text.find('-');
  // Only the first dash splits; later ones belong to the identifier, so "1.0.0-x-y" has the
  // pre-release "x-y".
  if (dash != std::string_view::npos) {
    auto p = identifiers(text.substr(dash + 1), true);
    if (!p) return std::nullopt;
    v.pre = std::move(*p);
    text = text.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  auto join = [&](char lead, const std::vector<std::string>& ids) {
    for (size_t i = 0; i < ids.size(); ++i) {
      s += i ? '.' : lead;
      s += ids[i];
    }
  };
  join('-', pre);
  join('+', build);
  return s;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Needs its own test, since compare_list() would put the empty list lowest, and so 1.0.0 below
  // 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_list(a.pre, b.pre); c != 0) return c;
  return compare_list(a.build, b.build);
}

}  // namespace bv::updater
