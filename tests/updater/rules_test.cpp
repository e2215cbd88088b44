// Version ordering, the endpoint's variables, the manifest, the choice of
// the package and the wait between scheduled checks.
#include <gtest/gtest.h>

#include "core/own_program.h"
#include "updater/manifest.h"
#include "updater/semver.h"
#include "updater/settings.h"
#include "updater/updater.h"

namespace bv::updater {
namespace {

// Each row is a strictly rising pair. Numeric identifiers compare as numbers, so beta.2 comes
// before beta.11 although the text "11" sorts before "2". Build metadata takes part in this order
// too: 1.0.0 is below 1.0.0+build.1, where the Semantic Versioning standard would rank them equal.
TEST(SemVerOrder, FollowsPreReleaseAndBuildRules) {
  struct Row {
    const char* lower;
    const char* higher;
  } rows[] = {
      {"0.1.105", "0.1.106"},
      {"0.1.105", "0.2.0"},
      {"0.9.9", "1.0.0"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0", "1.0.0+build.1"},
      {"1.0.0+build.1", "1.0.0+build.2"},
      {"1.0.0+9", "1.0.0+10"},
      {"1.0.0+9", "1.0.0+a"},
      {"1.0.0+20260101", "1.0.1"},
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& r : rows) {
    auto a = parse_semver(r.lower), b = parse_semver(r.higher);
    // Stops before the comparisons below would read an empty result.
    ASSERT_TRUE(a && b) << r.lower << " " << r.higher;
    EXPECT_LT(*a, *b) << r.lower << " < " << r.higher;
    // Checked from the other side as well, so both operators must agree on the pair.
    EXPECT_GT(*b, *a);
  }
  // Equality also takes in the pre-release and build parts, and to_string gives back the text that
  // was parsed.
  EXPECT_EQ(*parse_semver("1.2.3-rc.1+x.7"), *parse_semver("1.2.3-rc.1+x.7"));
  EXPECT_EQ(parse_semver("1.2.3-rc.1+x.7")->to_string(), "1.2.3-rc.1+x.7");
}

TEST(SemVerParse, RefusesWhatIsNoVersion) {
  // Leading zeros are refused in the three numbers and in numeric pre-release identifiers. The
  // last entry has twenty nines, more than 64 bits can hold, and is refused rather than wrapped;
  // the largest value that fits, 18446744073709551615, is accepted in the test above.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b",
                          "1.2.3-a_b", " 1.2.3", "1.2.3 ", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
  EXPECT_TRUE(parse_semver("1.2.3+001"));  // build metadata may start with zeros
  // Every leading v goes, not just the first. The parser itself refuses v1.2.3, so a version has
  // to be trimmed before it is parsed.
  EXPECT_EQ(trim_v("vv0.2.0"), "0.2.0");
  EXPECT_EQ(trim_v("0.2.0"), "0.2.0");
}

// A variable is recognised with plain braces or with braces written as %7B and %7D; the third row
// mixes both forms in one address.
TEST(EndpointUrl, FillsVariablesPercentEncodedFirst) {
  // The version holds a plus sign, a control byte and a two-byte UTF-8 letter. They become %2B,
  // %01 and %C3%A9, encoded byte by byte, while digits, dots and the hyphen stay.
  const UrlVariables vars{"0.1.105-rc+b\x01\xC3\xA9", "linux", "x86_64", "deb"};
  struct Row {
    const char* endpoint;
    const char* url;
  } rows[] = {
      {"https://u.example/latest.json", "https://u.example/latest.json"},
      {"https://u.example/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}",
       "https://u.example/linux/x86_64/deb/0.1.105-rc%2Bb%01%C3%A9"},
      {"https://u.example/%7B%7Btarget%7D%7D?v=%7B%7Bcurrent_version%7D%7D&a={{arch}}",
       "https://u.example/linux?v=0.1.105-rc%2Bb%01%C3%A9&a=x86_64"},
  };
  for (const auto& r : rows) {
    auto url = endpoint_url(r.endpoint, vars);
    ASSERT_TRUE(url.ok()) << url.error().chain();
    EXPECT_EQ(*url, r.url);
  }
  // The length 5 counts a, space, b, the byte 7F and the tilde. Only the byte 7F is encoded; this
  // function leaves the space as it is.
  EXPECT_EQ(percent_encode_version(std::string("a b\x7f~", 5)), "a b%7F~");
  EXPECT_FALSE(endpoint_url("{{target}}://nowhere", vars).ok());
}

TEST(ChoosePackage, TriesTheKeysInOrder) {
  // The most specific key comes first: with the bundle type, then without it. An unknown bundle
  // type adds no key of its own.
  const auto keys = platform_keys({"0.1.105", "linux", "x86_64", "deb"});
  ASSERT_EQ(keys, (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(platform_keys({"0.1.105", "linux", "x86_64", "unknown"}), (std::vector<std::string>{"linux-x86_64"}));

  const std::string entry = R"({"url":"https://x/%s","signature":"sig-%s"})";
  // Builds a manifest with one entry per name. The name is repeated in the entry's url and
  // signature, so the signature of the chosen package tells which entry was taken.
  auto with = [&](std::vector<std::string> platform_names) {
    std::string j = R"({"version":"1.0.0","platforms":{)";
    for (size_t i = 0; i < platform_names.size(); ++i) {
      std::string e = entry;
      e.replace(e.find("%s"), 2, platform_names[i]);
      // The first replacement has removed its own marker, so the same search now finds the second
      // one, in the signature.
      e.replace(e.find("%s"), 2, platform_names[i]);
      j += (i ? "," : "") + ("\"" + platform_names[i] + "\":") + e;
    }
    return *parse_manifest_text(j + "}}");
  };
  // The general entry is listed first here and the specific one still wins: the order of the keys
  // decides, not that of the manifest.
  EXPECT_EQ(choose_package(with({"linux-x86_64", "linux-x86_64-deb"}), keys)->signature, "sig-linux-x86_64-deb");
  EXPECT_EQ(choose_package(with({"linux-x86_64", "windows-x86_64"}), keys)->signature, "sig-linux-x86_64");
  auto none = choose_package(with({"windows-x86_64-nsis"}), keys);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
  // A manifest without platforms gives url and signature at its top level, and the keys then play
  // no part.
  auto top = choose_package(*parse_manifest_text(R"({"version":"1.0.0","url":"https://x/p","signature":"s"})"), keys);
  EXPECT_EQ(top->url, "https://x/p");
}

TEST(Manifest, ReadsFieldsAndNamesWhatIsWrong) {
  // Unknown fields such as "extra" are passed over, leading v's are cut from the version, and the
  // date may carry a fraction and an offset.
  auto m = parse_manifest_text(
      R"({"version":"vv0.2.0","notes":"n","pub_date":"2026-11-13T17:06:00.5+08:00","extra":1,
          "platforms":{"linux-x86_64":{"url":"http://127.0.0.1:1/p.deb","signature":"s"}}})");
  ASSERT_TRUE(m.ok()) << m.error().chain();
  EXPECT_EQ(m->version, "0.2.0");
  EXPECT_EQ(m->notes, "n");
  struct Row {
    const char* json;
    const char* text;
  } rows[] = {
      {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://x/p"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://x/p","signature":"s","pub_date":"yesterday"})",
       "invalid value for `pub_date`: input is not a valid RFC 3339 date-time"},
      {R"({"version":"1.0.0","url":"https://x/p","signature":"s","pub_date":"2026-02-30T00:00:00Z"})",
       "invalid value for `pub_date`: input is out of range"},
      {R"({"url":"https://x/p","signature":"s"})", "missing field `version`"},
      {R"({"version":"latest","url":"https://x/p","signature":"s"})",
       "invalid value for `version`: `latest` is not a semantic version"},
      {R"({"version":1,"url":"https://x/p","signature":"s"})", "invalid type: number for `version`, expected a string"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://x/p"}}})",
       "missing field `signature` in `platforms.linux-x86_64`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"not a url","signature":"s"}}})",
       "invalid `url` in `platforms.linux-x86_64`"},
      {R"([1,2])", "invalid type: array, expected a release manifest object"},
  };
  // The texts are compared in full, so rewording a message means changing its row. A date of the
  // wrong shape and a well-formed date that does not exist, such as 30 February, get different
  // texts. Errors inside a platform entry name that entry.
  for (const auto& r : rows) {
    auto bad = parse_manifest_text(r.json);
    ASSERT_FALSE(bad.ok()) << r.json;
    EXPECT_EQ(bad.error().message(), r.text) << r.json;
  }
}

TEST(Manifest, RefusalsQuoteAShortEscapedHeadOfTheValue) {
  // 1 << 20 is 1048576, the byte count in the expected texts. The message quotes the first 48
  // bytes, an ellipsis and that count, so its length does not grow with the input. A platform's
  // name is cut in the same way as a version.
  const std::string huge(1 << 20, '9');
  struct Row {
    std::string json;
    std::string text;
  } rows[] = {
      {R"({"version":")" + huge + R"(","url":"https://x/p","signature":"s"})",
       "invalid value for `version`: `" + std::string(48, '9') + "\u2026 (1048576 bytes)` is not a semantic version"},
      {R"({"version":"1.0\n\u0007`x\\","url":"https://x/p","signature":"s"})",
       "invalid value for `version`: `1.0\\n\\x07\\`x\\\\` is not a semantic version"},
      {R"({"version":"1.0.0","platforms":{")" + huge + R"(":{"url":"https://x/p"}}})",
       "missing field `signature` in `platforms." + std::string(48, '9') + "\u2026 (1048576 bytes)`"},
  };
  // In the second row JSON turns the escapes into a real newline and a bell byte. The message
  // writes them as \n and \x07, so it stays on one line, and escapes the backtick so that the
  // value cannot appear to close its own quotation.
  for (const auto& r : rows) {
    auto bad = parse_manifest_text(r.json);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), r.text);
  }
}

TEST(Manifest, PubDateIsReadWithoutBacktracking) {
  // A fraction of a million digits once overflowed the stack of the date
  // check; the check now reads the text once, whatever its length.
  const std::string long_fraction = "2026-11-13T17:06:00." + std::string(1'000'000, '7');
  // A date can fail in two ways, by shape or by range. 29 February passes for 2024 and is out of
  // range for 2023. Second 60 and an offset of 23:59 are accepted, hour 24 and an offset of 24:00
  // are not. A lower-case t or z, or a space in place of the T, is allowed.
  struct Row {
    std::string date;
    const char* error;  // nullptr: accepted
  } rows[] = {
      {"2026-11-13T17:06:00Z", nullptr},
      {"2026-11-13t17:06:00.123456z", nullptr},
      {"2026-11-13 17:06:00-05:30", nullptr},
      {"2024-02-29T23:59:60+23:59", nullptr},
      {long_fraction + "Z", nullptr},
      {long_fraction + "x", "input is not a valid RFC 3339 date-time"},
      {long_fraction, "input is not a valid RFC 3339 date-time"},
      {"2026-11-13T17:06:00." + std::string(1'000'000, '.') + "Z", "input is not a valid RFC 3339 date-time"},
      {"2026-11-13T17:06:00.Z", "input is not a valid RFC 3339 date-time"},
      {"2026-11-13T17:06Z", "input is not a valid RFC 3339 date-time"},
      {"2026-11-13T17:06:00+0530", "input is not a valid RFC 3339 date-time"},
      {"2026-11-13T17:06:00Z ", "input is not a valid RFC 3339 date-time"},
      {"", "input is not a valid RFC 3339 date-time"},
      {"2023-02-29T00:00:00Z", "input is out of range"},
      {"2026-13-01T00:00:00Z", "input is out of range"},
      {"2026-11-13T24:00:00Z", "input is out of range"},
      {"2026-11-13T17:06:00+24:00", "input is out of range"},
  };
  for (const auto& r : rows) {
    // Built as a JSON value and given to parse_manifest directly, so only the date can make a row
    // fail.
    Json doc = {{"version", "1.0.0"}, {"url", "https://x/p"}, {"signature", "s"}, {"pub_date", r.date}};
    auto m = parse_manifest(doc);
    if (!r.error) {
      EXPECT_TRUE(m.ok()) << r.date.substr(0, 40) << ": " << m.error().chain();
      continue;
    }
    // Only the first 40 characters go into the failure text, as some of these dates are a million
    // characters long.
    ASSERT_FALSE(m.ok()) << r.date.substr(0, 40);
    EXPECT_EQ(m.error().message(), std::string("invalid value for `pub_date`: ") + r.error) << r.date.substr(0, 40);
  }
}

// The wait is three hours, 10'800 s, plus the nanoseconds within the current second modulo 3'600.
// With 3'599 ns that is 10'800 + 3'599 = 14'399 s; with 3'600 ns the remainder is 0 again. In the
// last row 999'999'999 leaves 2'799, so 13'599 s. Times before the epoch get the plain three
// hours.
TEST(PeriodicInterval, SpreadsOverAnHourFromTheSubSecondPart) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  struct Row {
    int64_t since_epoch_ns;
    int64_t wait_s;
  } rows[] = {
      {-1, 10'800},
      {-5'000'000'000'123, 10'800},
      {0, 10'800},
      {1'700'000'000'000'000'000, 10'800},
      {1'700'000'000'000'003'599, 14'399},
      {1'700'000'000'000'003'600, 10'800},
      {1'700'000'000'999'999'999, 10'800 + 999'999'999 % 3'600},
  };
  for (const auto& r : rows)
    EXPECT_EQ(next_periodic_interval(nanoseconds(r.since_epoch_ns)), seconds(r.wait_s)) << r.since_epoch_ns;
  // This call reads the real clock, so only the range can be checked: the remainder runs from 0 to
  // 3'599.
  const auto now = next_periodic_interval();
  EXPECT_GE(now, seconds(10'800));
  EXPECT_LE(now, seconds(14'399));
}

// On Linux the link to a running program's file ends in " (deleted)" once that file has been
// replaced. Without the ending it names the path where the new file now lies. A text that is
// nothing but the ending is kept, since cutting it would leave an empty path.
TEST(Relaunch, StartsTheProgramFileThatReplacedThisOne) {
  EXPECT_EQ(program_path_from_link("/usr/bin/brivane (deleted)"), "/usr/bin/brivane");
  EXPECT_EQ(program_path_from_link("/usr/bin/brivane"), "/usr/bin/brivane");
  EXPECT_EQ(program_path_from_link(" (deleted)"), " (deleted)");
}

TEST(UpdateStatePayload, KeepsKeyOrderAndLeavesAbsentFieldsOut) {
  // The values are given by position, so a change in the order of the struct's fields shows here.
  // The JSON is compared as text, which fixes the order of its keys too.
  UpdateStatePayload all{"progress", "0.2.0", "n", "m", 5, 10, true};
  EXPECT_EQ(
      all.to_json(),
      R"({"stage":"progress","version":"0.2.0","notes":"n","message":"m","downloaded":5,"total":10,"manual":true})");
  EXPECT_EQ(UpdateStatePayload{.stage = "checking"}.to_json(), R"({"stage":"checking"})");
  // The flag set to true puts the signature prefix before the message; with false the text stays
  // as it is.
  EXPECT_EQ(format_updater_error({"The signature verification failed", true}),
            "签名校验失败: The signature verification failed");
  EXPECT_EQ(format_updater_error({"timeout", false}), "timeout");
}

}  // namespace
}  // namespace bv::updater
