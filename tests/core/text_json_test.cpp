#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "core/text/text.h"

namespace bv {
namespace {

TEST(Text, Utf8IsReadStrictly) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string repaired;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"ok \xC3\xA9 \xF0\x9F\x98\x80", true, "ok \xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xC0\xAF", false, r + r},                  // overlong "/"
      {"\xE0\x80\xAF", false, r + r + r},          // overlong, three bytes
      {"\xED\xA0\x80", false, r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", false, r},                  // cut: one replacement
      {"a\x80z", false, "a" + r + "z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(text::repair_utf8(c.bytes), c.repaired) << c.bytes;
  }
}

TEST(Text, TrimTakesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(text::trim("\u3000\u00a0 Hello \t\u2003"), "Hello");
  EXPECT_EQ(text::trim(" 中 文 "), "中 文");
  EXPECT_EQ(text::trim("\u200b x"), "\u200b x");  // zero-width space is not White_Space
  EXPECT_EQ(text::trim(" \n "), "");
  EXPECT_EQ(text::trim("\xC2 x \xA0"), "\xC2 x \xA0");  // invalid bytes stay
  EXPECT_EQ(text::ascii_lower("AbC-\xC3\x89"), "abc-\xC3\x89");
}

TEST(Text, HexAndBase64) {
  EXPECT_EQ(text::hex(std::string("\x00\xff\x10", 3)), "00ff10");
  struct Case {
    const char* in;
    text::Base64 variant;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"QQ", text::Base64::UrlNoPad, "A"},
      {"QR", text::Base64::UrlNoPad, std::nullopt},  // unused bits not zero
      {"QQ==", text::Base64::UrlNoPad, std::nullopt},
      {"QQ==", text::Base64::Standard, "A"},
      {"QQ=", text::Base64::Standard, std::nullopt},
      {"QQ", text::Base64::Standard, std::nullopt},  // padding required
      {"-_8", text::Base64::UrlNoPad, "\xfb\xff"},
      {"+/8=", text::Base64::Standard, "\xfb\xff"},
      {"+/8=", text::Base64::UrlNoPad, std::nullopt},
      // Bytes outside the alphabet, those of 0x80 and above included.
      {"\x80QQQ", text::Base64::Standard, std::nullopt},
      {"QQ\xff=", text::Base64::Standard, std::nullopt},
      {"\xC3\xA9QQ", text::Base64::UrlNoPad, std::nullopt},
      {"Q=Q=", text::Base64::Standard, std::nullopt},
      {"QQ Q", text::Base64::UrlNoPad, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text::base64_decode(c.in, c.variant), c.out) << c.in;
  EXPECT_EQ(text::base64_encode("\xfb\xff", text::Base64::Standard), "+/8=");
  EXPECT_EQ(text::base64_encode("\xfb\xff", text::Base64::UrlNoPad), "-_8");
}

std::string nested(size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(Json, NestingIsBoundedWhileParsing) {
  EXPECT_TRUE(json::parse(nested(json::kMaxDepth)).ok());
  auto deep = json::parse(nested(json::kMaxDepth + 1));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message(), "JSON nested deeper than 256 levels");
  // A hundred thousand levels is refused without building the value.
  EXPECT_FALSE(json::parse_ordered("{\"a\":" + nested(100000) + "}").ok());
  // Brackets inside strings do not count; escaped quotes do not end strings.
  EXPECT_TRUE(json::parse("{\"a\":\"" + std::string(1000, '[') + "\\\"[[\"}").ok());
  EXPECT_EQ(json::nesting_depth(R"({"a":[{"b":[]}],"c":{}})"), 4u);
  // Nothing may follow the value but white space; a NUL ends nothing.
  struct Trailing {
    std::string text;
    bool ok;
  };
  const Trailing trailing[] = {
      {"{\"a\":1} \r\n\t", true},
      {std::string("{\"a\":1}\0garbage", 15), false},
      {std::string("{\"a\":1}\0", 8), false},
      {std::string("{\"a\":\"x\0\"}", 11), false},
      {"{\"a\":1}x", false},
      {"{\"a\":1}{}", false},
      {"1 2", false},
  };
  for (const auto& t : trailing) {
    EXPECT_EQ(json::parse(t.text).ok(), t.ok) << t.text;
    EXPECT_EQ(json::parse_ordered(t.text).ok(), t.ok) << t.text;
  }
  auto bad = json::parse("{");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("parse error"), std::string::npos);
}

// The hand-built writers (stored rows, stream frames) rely on this matching
// the library's own writer for every byte it is given.
TEST(Json, HandWrittenEscapesMatchDump) {
  std::string bytes = "\"\\";
  for (int c = 0; c < 0x20; ++c) bytes.push_back(static_cast<char>(c));
  for (char c : bytes) {
    std::string escaped = "\"";
    json::append_escape(escaped, static_cast<unsigned char>(c));
    escaped += '"';
    EXPECT_EQ(escaped, json::dump(Json(std::string(1, c)))) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace bv
