// Release versions in packages: their Debian form, and the updater's order
// of releases held against dpkg's own order of those packages, both ways.
#include <gtest/gtest.h>

#include "fixture.h"
#include "updater/deb_version.h"

namespace bv::updater {
namespace {

TEST(DebianVersion, MapsWhatItCanAndRefusesTheRest) {
  struct Row {
    const char* release;
    const char* debian;  // nullptr: no Debian form
  } rows[] = {
      {"0.1.106", "0.1.106"},
      {"0.1.106-rc1", "0.1.106~rc1"},
      {"1.0.0-rc.1", "1.0.0~rc.1"},
      {"1.0.0-alpha.beta.2", "1.0.0~alpha.beta.2"},
      {"1.0.0+build.7", "1.0.0+build.7"},
      {"1.0.0-rc1+b2", "1.0.0~rc1+b2"},
      {"1.0.0-rc-1", nullptr},
      {"1.0.0+build-7", nullptr},
      {"1.0", nullptr},
      {"v1.0.0", nullptr},
      {"1.0.0~rc1", nullptr},
      {"1:1.0.0", nullptr},
  };
  for (const auto& r : rows) {
    auto d = debian_version(r.release);
    if (r.debian) {
      ASSERT_TRUE(d) << r.release;
      EXPECT_EQ(*d, r.debian);
    } else {
      EXPECT_FALSE(d) << r.release << " -> " << d.value_or("");
    }
  }
}

// Each pair in both orders: the updater's order of the releases is dpkg's
// order of their packages. Rows include pairs that semantic-version order
// ranks the other way ("rc2" before "rc10", "a1" against "a.1").
TEST(DebianVersion, OrdersReleasesAsDpkgOrdersTheirPackages) {
  const std::pair<const char*, const char*> pairs[] = {
      {"0.1.105", "0.1.106"},
      {"0.1.106-rc1", "0.1.106"},
      {"0.1.106-rc1", "0.1.106-rc2"},
      {"0.1.106-rc2", "0.1.106-rc10"},
      {"1.0.0-a1", "1.0.0-a.1"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-RC1", "1.0.0-rc1"},
      {"1.0.0-1", "1.0.0-a"},
      {"1.0.0", "1.0.0+b1"},
      {"1.0.0-rc1+b2", "1.0.0-rc1+b10"},
      {"1.0.0+9", "1.0.0+10"},
      {"1.0.0+9", "1.0.0+a"},
      {"1.0.0+20260101", "1.0.1"},
      {"0.9.9", "1.0.0-rc1"},
      {"1.2.3", "1.2.3"},
      {"1.0.0-rc.1", "1.0.0-rc1"},
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& [a, b] : pairs) {
    for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
      const std::string dx = debian_version(x).value_or(""), dy = debian_version(y).value_or("");
      ASSERT_FALSE(dx.empty() || dy.empty()) << x << " " << y;
      const int ours = compare_release_versions(x, y);
      EXPECT_EQ(ours, compare_debian_versions(dx, dy)) << x << " " << y;
      const char* op = ours < 0 ? "lt" : ours == 0 ? "eq" : "gt";
      auto r = testing::run_program({"dpkg", "--compare-versions", dx, op, dy});
      EXPECT_EQ(r.code, 0) << "dpkg disagrees: " << dx << " " << op << " " << dy << " " << r.output;
    }
  }
  // A release that has no package form still gets an order: the semantic one.
  EXPECT_LT(compare_release_versions("1.0.0-rc-1", "1.0.0"), 0);
  EXPECT_LT(compare_release_versions("not a version", "0.0.1"), 0);
}

// Debian versions beyond what releases produce: epochs and revisions.
TEST(DebianVersion, ComparesEpochsAndRevisionsAsDpkg) {
  const std::pair<const char*, const char*> pairs[] = {
      {"1.0-1", "1.0-2"},      {"1:0.1", "0.9"},   {"1.0~rc1-1", "1.0-1"},
      {"1.0-1~bpo1", "1.0-1"}, {"1.0.a", "1.0+a"}, {"1.0", "1.0-0"},
  };
  for (const auto& [a, b] : pairs) {
    for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
      const int ours = compare_debian_versions(x, y);
      const char* op = ours < 0 ? "lt" : ours == 0 ? "eq" : "gt";
      EXPECT_EQ(testing::run_program({"dpkg", "--compare-versions", x, op, y}).code, 0) << x << " " << op << " " << y;
    }
  }
}

}  // namespace
}  // namespace bv::updater
