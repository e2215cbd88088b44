// Month folders, clean file names, part files and query-less URLs.
#include "fixture.h"

namespace bv::testing {
namespace {

using download::sanitize_filename;

TEST(FileNames, MonthFolderFromMilliseconds) {
  // The first value falls on 14 November 2023 in UTC. Times before the epoch are clamped, so a
  // thousand days before 1970 still gives 197001. The last two values straddle the end of the year
  // 9999: one second later the year takes five digits and the folder name seven, so a fixed width
  // of six must not be assumed.
  const std::pair<int64_t, const char*> cases[] = {
      {1'700'000'000'000, "202311"},   {0, "197001"},
      {-86'400'000'000, "197001"},     {951'782'400'000, "200002"},
      {951'868'800'000, "200003"},    // 2000-02-29 and 2000-03-01
      {4'107'542'399'000, "210002"},  // 2100-02-28, not a leap year
      {253'402'300'799'000, "999912"}, {253'402'300'800'000, "1000001"},
  };
  for (const auto& [ms, want] : cases) EXPECT_EQ(download::yyyymm_from_ms(ms), want) << ms;
}

TEST(FileNames, Cleaning) {
  const std::string astral = "\xF0\x9F\x98\x80";  // one character, four bytes
  std::string sixty_one;
  // The letters cycle, so a cut at the wrong place or from the wrong end changes the text.
  for (int i = 0; i < 61; ++i) sixty_one += static_cast<char>('a' + i % 26);
  std::string long_astral;
  for (int i = 0; i < 70; ++i) long_astral += astral;
  const std::pair<std::string, std::string> cases[] = {
      {"report: notes?.pdf", "report_ notes_.pdf"},
      {"???", "___"},
      {"...", "file"},
      {"  ..  ", "file"},
      {" . x", " x"},  // trimmed first, then the dots go
      {"", "file"},
      {"a/b\\c", "a_b_c"},
      {"..", "file"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"\xE3\x80\x80name\xC2\xA0", "name"},  // ideographic and no-break spaces
      {"a\tb\x01"
       "c",
       "a_b_c"},
      {"evil\xE2\x80\xAE"
       "fdp.exe",
       "evil_fdp.exe"},  // right-to-left override
      {"iso\xE2\x81\xA6late", "iso_late"},
      {"bad\xFF"
       "byte",
       "bad_byte"},
      {sixty_one, sixty_one.substr(0, 60)},
      {"x" + astral + "y", "x" + astral + "y"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitize_filename(in), want) << in;

  // 60 characters, but never more than 200 bytes and never half a character
  auto cut = sanitize_filename(long_astral);
  // The first 60 characters would still take 240 bytes, so here the byte limit decides and 50
  // whole characters remain.
  EXPECT_EQ(cut.size(), 200u);
  EXPECT_EQ(cut, long_astral.substr(0, 200));
  std::string mixed = "ab" + long_astral;
  // Two one-byte letters and 49 four-byte characters make 198 bytes. A fiftieth would reach 202,
  // so the result ends below the limit.
  EXPECT_EQ(sanitize_filename(mixed), mixed.substr(0, 2 + 49 * 4));
}

TEST(FileNames, PathsOfARow) {
  db::AttachmentRow r;
  r.id = "3f2a0000000000000000000000000000";
  r.created_at = 1'700'000'000'000;
  const std::filesystem::path files = "/data/files";
  // The month folder comes from created_at, and a row without a name falls back to "file" after
  // its id.
  EXPECT_EQ(download::final_path_for(files, r), files / "202311" / (r.id + "-file"));
  r.name = "report: notes?.pdf";
  EXPECT_EQ(download::final_path_for(files, r), files / "202311" / (r.id + "-report_ notes_.pdf"));
  EXPECT_EQ(download::part_path_for(files, r).string(),
            (files / "202311" / (r.id + "-report_ notes_.pdf.part")).string());
  // Same month and same name, with ids that differ in their fourth character: the full id is what
  // keeps the two files apart.
  db::AttachmentRow other = r;
  other.id = "3f2b0000000000000000000000000000";
  EXPECT_NE(download::final_path_for(files, r), download::final_path_for(files, other));
}

TEST(FileNames, QueryLessUrl) {
  EXPECT_EQ(download::strip_url_query("https://h/x/a.png?sig=1&e=2"), "https://h/x/a.png");
  EXPECT_EQ(download::strip_url_query("https://h/x/a.png"), "https://h/x/a.png");
  // The cut is at the first literal question mark, even behind a fragment; an escaped %3F is left
  // alone.
  EXPECT_EQ(download::strip_url_query("https://h/a#frag?x"), "https://h/a#frag");
  EXPECT_EQ(download::strip_url_query("https://h/a%3Fb?c"), "https://h/a%3Fb");
}

TEST(HttpHeaders, LengthsBackOffAndSchemes) {
  EXPECT_EQ(download::parse_content_length("+12"), 12u);
  EXPECT_EQ(download::parse_content_length("18446744073709551615"), UINT64_MAX);
  // The last value is one above UINT64_MAX and must be refused, not wrapped round to 0.
  for (const char* bad : {"", "+", "-1", "1 2", "0x10", "18446744073709551616"})
    EXPECT_EQ(download::parse_content_length(bad), std::nullopt) << bad;
  EXPECT_TRUE(download::header_readable("\"abc\" \tW/x"));
  EXPECT_FALSE(download::header_readable("caf\xC3\xA9"));
  // Attempt 0 waits the base delay, attempt 3 four times as long, and by attempt 9 the delay is
  // held at eight times the base.
  EXPECT_EQ(download::backoff_delay(0, Millis(1000)), Millis(1000));
  EXPECT_EQ(download::backoff_delay(3, Millis(1000)), Millis(4000));
  EXPECT_EQ(download::backoff_delay(9, Millis(1000)), Millis(8000));
  EXPECT_TRUE(download::is_http_url("https://h/", false));
  EXPECT_FALSE(download::is_http_url("HTTPS://h/", false));
  EXPECT_TRUE(download::is_http_url("HTTPS://h/", true));
  for (const char* no : {"h/x", "ftp://h/x", "file:///etc/passwd", "//h/x"})
    EXPECT_FALSE(download::is_http_url(no, true));
}

// The default least rate lets a slow real link finish, even shared by the
// three jobs, and stops a trickle once the grace period has passed.
TEST(LeastRate, SlowLinksPassTricklesStop) {
  const download::DownloadTimings t;
  struct Case {
    const char* name;
    uint64_t bytes_per_s;
    Millis elapsed;
    bool stopped;
  };
  // The first case works out at 6666 bytes a second over 1020 seconds, about 6.8 MB. The others
  // pin the edges: the check already applies at exactly min_rate_after, not a millisecond earlier,
  // and a transfer at exactly min_rate goes on.
  const Case cases[] = {
      {"20 KB/s shared by three jobs, 17 minutes", 20'000 / 3, Millis(17 * 60'000), false},
      {"one byte a second, after the grace period", 1, t.min_rate_after, true},
      {"nothing yet, within the grace period", 0, t.min_rate_after - Millis(1), false},
      {"just at the least rate", t.min_rate, Millis(600'000), false},
  };
  for (const auto& c : cases) {
    const uint64_t received = c.bytes_per_s * static_cast<uint64_t>(c.elapsed.count()) / 1000;
    EXPECT_EQ(download::below_min_rate(received, c.elapsed, t), c.stopped) << c.name;
  }
}

TEST(MoveIntoPlace, FailedRenameCopiesThroughATemporaryName) {
  TempDir d;
  const auto part = d.path() / "a" / "x.bin.part";
  const auto final_path = d.path() / "b" / "x.bin";
  write_file(part, pattern(100'000));
  std::filesystem::create_directories(final_path.parent_path());
  std::vector<std::filesystem::path> seen_in_b;
  // As across two file systems: only a rename within one folder works.
  auto cross_device = [&](const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
    if (from.parent_path() != to.parent_path()) ec = std::make_error_code(std::errc::cross_device_link);
    else std::filesystem::rename(from, to, ec);
  };
  ASSERT_TRUE(download::move_into_place(part, final_path, cross_device).ok());
  EXPECT_EQ(read_file(final_path), pattern(100'000));
  EXPECT_FALSE(std::filesystem::exists(part));
  // Listing the folder also catches a temporary copy left beside the final file.
  for (auto& e : std::filesystem::directory_iterator(final_path.parent_path())) seen_in_b.push_back(e.path());
  EXPECT_EQ(seen_in_b, std::vector<std::filesystem::path>{final_path});

  // a copy that cannot be made leaves no final file and keeps the part
  write_file(part, "again");
  // The target folder is deliberately not created, so the rename and the copy both fail.
  const auto blocked = d.path() / "missing-folder" / "y.bin";
  auto st = download::move_into_place(part, blocked, cross_device);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "copy " + part.string());
  EXPECT_FALSE(std::filesystem::exists(blocked));
  EXPECT_EQ(read_file(part), "again");
}

}  // namespace
}  // namespace bv::testing
