// Release versions as Debian package versions, and the order apt gives them.
//
// A release version is a semantic version; its package carries it as a
// Debian version: a pre-release after "~" (0.1.106-rc1 -> 0.1.106~rc1), so
// that apt orders it before the release itself, and build metadata after
// "+". A version with a "-" inside its pre-release or build identifiers has
// no such form (dpkg would read the part after the last "-" as a Debian
// revision), nor has one that is no semantic version.
//
// The updater orders releases as apt orders their packages, so a release it
// offers is never one that apt refuses as a downgrade. Pure functions; safe
// from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bv::updater {

// The Debian version of a release version (no leading "v"), or nothing when
// it has none.
std::optional<std::string> debian_version(std::string_view release_version);

// dpkg's order of two Debian versions (epoch, upstream version, revision;
// "~" before everything, even the end): negative, zero or positive.
int compare_debian_versions(std::string_view a, std::string_view b);

// The updater's order of two release versions: that of their Debian
// versions; when either has none, semantic-version order. A version that is
// neither compares below every other.
int compare_release_versions(std::string_view a, std::string_view b);

}  // namespace bv::updater
