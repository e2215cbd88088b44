#include "app/logging/redact.h"

#include <gtest/gtest.h>

namespace bv::logging {
namespace {

struct Case {
  const char* given;
  const char* written;
};

TEST(RedactLineTest, MasksTokensAndSignatures) {
  const Case cases[] = {
      {"Authorization: Bearer abc.DEF-1_2=", "Authorization: Bearer ***"},
      {"BEARER\tabcdef", "BEARER\t***"},
      {"Bearer abc+def/ghi", "Bearer ***+def/ghi"},
      {"Bearer $abc", "Bearer $abc"},
      {"GET /x?token=abcdef&y=1", "GET /x?token=***&y=1"},
      {"access_token: abcdef", "access_token: ***"},
      {"token= abcdef", "token= ***"},
      {"{\"token\":\"abc\"}", "{\"token\":\"abc\"}"},
      {"GET /f?id=7&sign=a%2Fb&t=9", "GET /f?id=7&sign=***&t=9"},
      {"note sign=abc", "note sign=abc"},
      {"token=Bearer abcdef", "token=*** ***"},
      {"ToKeN:XyZ", "ToKeN:***"},
      {"?SIGN=abc def", "?SIGN=*** def"},
      // Unicode white space (U+00A0, U+3000) counts as white space.
      {"bearer\xC2\xA0secret", "bearer\xC2\xA0***"},
      {"token=\xE3\x80\x80secret", "token=\xE3\x80\x80***"},
      {"&sign=abc\xE2\x80\x83rest", "&sign=***\xE2\x80\x83rest"},
      {"bearer", "bearer"},
      {"bearer ", "bearer "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_line(c.given), c.written) << c.given;
}

TEST(RedactLineTest, MasksAroundInvalidUtf8) {
  // Invalid bytes next to a token must not stop the masking, and the result
  // must be valid UTF-8 once sanitised.
  std::string line = "\xFF\xFE Bearer abc123 \xC3 token=zz\xF0\x28";
  std::string out = sanitize_utf8(redact_line(line));
  EXPECT_EQ(out.find("abc123"), std::string::npos);
  EXPECT_EQ(out.find("zz"), std::string::npos);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD Bearer *** \xEF\xBF\xBD token=***\xEF\xBF\xBD(");
}

TEST(SanitizeUtf8Test, KeepsValidAndReplacesInvalid) {
  EXPECT_EQ(sanitize_utf8("héllo 中文 😀"), "héllo 中文 😀");
  EXPECT_EQ(sanitize_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");      // overlong
  EXPECT_EQ(sanitize_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(sanitize_utf8("ab\xE4\xB8"), "ab\xEF\xBF\xBD\xEF\xBF\xBD");   // cut short
}

TEST(RedactingWriterTest, MasksWholeLinesAcrossWrites) {
  std::string out;
  int flushes = 0;
  RedactingWriter w(
      [&](std::string_view b) -> Status {
        out.append(b);
        return {};
      },
      [&]() -> Status {
        ++flushes;
        return {};
      });
  ASSERT_EQ(*w.write("abc Bearer se"), 13u);
  EXPECT_EQ(out, "");
  ASSERT_TRUE(w.write("cret\ndef").ok());
  EXPECT_EQ(out, "abc Bearer ***\n");
  ASSERT_TRUE(w.flush().ok());
  EXPECT_EQ(out, "abc Bearer ***\ndef");
  EXPECT_EQ(flushes, 1);
}

TEST(RedactingWriterTest, FailedLineIsLostRestStays) {
  int calls = 0;
  std::string out;
  RedactingWriter w(
      [&](std::string_view b) -> Status {
        if (++calls == 1) return Error("disk full");
        out.append(b);
        return {};
      },
      []() -> Status { return {}; });
  auto r = w.write("one\ntwo\nthr");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "disk full");
  ASSERT_TRUE(w.write("ee\n").ok());
  EXPECT_EQ(out, "two\nthree\n");
}

}  // namespace
}  // namespace bv::logging
