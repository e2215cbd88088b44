// Semantic versions (major.minor.patch, optional pre-release and build
// metadata) as release manifests and signatures write them.
//
// Ordering: major, minor and patch numerically; a version with a pre-release
// is lower than the same version without one; pre-release identifiers are
// compared in turn (numeric ones by value and below alphanumeric ones,
// alphanumeric ones by ASCII order, a shorter list lower when all shared
// identifiers are equal). Build metadata breaks the remaining tie the same
// way, none being lowest. Pure functions; safe from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bv::updater {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers
  std::vector<std::string> build;  // dot-separated identifiers

  // "1.2.3-rc.1+abc"; no leading "v".
  std::string to_string() const;
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// Parses a semantic version. Leading "v" characters are not accepted here;
// strip them with trim_v() where the format allows them.
std::optional<SemVer> parse_semver(std::string_view text);

// `text` without its leading "v" characters.
std::string_view trim_v(std::string_view text);

}  // namespace bv::updater
