/*
 * Maps release versions to Debian ones and compares them by dpkg's rules. Comparison splits a
 * version into epoch, upstream and revision, and the first that differs decides. Release versions
 * take that route when both have a Debian form, and fall back to semantic-version order otherwise.
 */
#include "updater/deb_version.h"

#include <algorithm>
#include <cctype>

#include "updater/semver.h"

namespace bv::updater {
namespace {

bool has_hyphen(const std::vector<std::string>& ids) {
  return std::any_of(ids.begin(), ids.end(), [](const std::string& id) { return id.find('-') != std::string::npos; });
}

std::string joined(const std::vector<std::string>& ids) {
  std::string s;
  for (const auto& id : ids) s += (s.empty() ? "" : ".") + id;
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// dpkg's weight of a character in the non-digit parts: "~" lowest, then the
// end of the part, then letters, then everything else.
int weight(char c) {
  if (is_digit(c)) return 0;
  if (is_alpha(c)) return c;
  if (c == '~') return -1;
  if (c) return c + 256;
  return 0;
}

// dpkg's verrevcmp: non-digit parts by weight, digit parts by value.
int compare_part(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  auto at = [](std::string_view s, size_t k) { return k < s.size() ? s[k] : '\0'; };
  while (i < a.size() || j < b.size()) {
    // The first unequal digit counts only if both numbers have the same length. For 10 against 9
    // it is negative, but the digit left over in 10 makes that side larger.
    int first_diff = 0;
    // One side may already be at a digit or its end, which weighs 0. So 1.0~rc1 sorts below 1.0
    // (-1 against 0), and 1.0+b1 above it.
    while ((i < a.size() && !is_digit(a[i])) || (j < b.size() && !is_digit(b[j]))) {
      int ac = weight(at(a, i)), bc = weight(at(b, j));
      if (ac != bc) return ac - bc;
      ++i;
      ++j;
    }
    while (at(a, i) == '0') ++i;
    while (at(b, j) == '0') ++j;
    while (is_digit(at(a, i)) && is_digit(at(b, j))) {
      if (!first_diff) first_diff = at(a, i) - at(b, j);
      ++i;
      ++j;
    }
    if (is_digit(at(a, i))) return 1;
    if (is_digit(at(b, j))) return -1;
    if (first_diff) return first_diff;
  }
  return 0;
}

struct DebianParts {
  long epoch = 0;
  std::string_view upstream, revision;
};

// Cuts at the first ":" and the last "-": 1:2.0-3-4 gives epoch 1, upstream 2.0-3 and revision 4.
// The views point into the argument. A missing revision is empty and compares equal to "0".
DebianParts split(std::string_view v) {
  DebianParts p;
  if (size_t colon = v.find(':'); colon != std::string_view::npos) {
    p.epoch = 0;
    for (char c : v.substr(0, colon))
      if (is_digit(c)) p.epoch = p.epoch * 10 + (c - '0');
    v.remove_prefix(colon + 1);
  }
  size_t dash = v.rfind('-');
  p.upstream = v.substr(0, dash);
  p.revision = dash == std::string_view::npos ? std::string_view() : v.substr(dash + 1);
  return p;
}

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

// For example, 1.2.0-rc.1+b5 becomes 1.2.0~rc.1+b5.
std::optional<std::string> debian_version(std::string_view release_version) {
  auto v = parse_semver(release_version);
  if (!v || has_hyphen(v->pre) || has_hyphen(v->build)) return std::nullopt;
  std::string out = std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->patch);
  if (!v->pre.empty()) out += "~" + joined(v->pre);
  if (!v->build.empty()) out += "+" + joined(v->build);
  return out;
}

int compare_debian_versions(std::string_view a, std::string_view b) {
  DebianParts pa = split(a), pb = split(b);
  if (pa.epoch != pb.epoch) return pa.epoch < pb.epoch ? -1 : 1;
  if (int c = compare_part(pa.upstream, pb.upstream); c != 0) return sign(c);
  return sign(compare_part(pa.revision, pb.revision));
}

int compare_release_versions(std::string_view a, std::string_view b) {
  auto da = debian_version(a), db = debian_version(b);
  if (da && db) return compare_debian_versions(*da, *db);
  // Reached when at least one side has no Debian form; both are then compared as semantic
  // versions, and two unparsable ones count as equal.
  auto sa = parse_semver(a), sb = parse_semver(b);
  if (!sa || !sb) return sa ? 1 : sb ? -1 : 0;
  auto c = *sa <=> *sb;
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace bv::updater
