// Records' JSON forms, block splitting, data lines and normalisation.
#include <gtest/gtest.h>

#include "core/sse/frames.h"
#include "core/sse/jwt.h"
#include "core/sse/stream_records.h"

namespace bv::sse {
namespace {

TEST(StreamRecords, StatusAndEventJson) {
  struct Case {
    StreamState state;
    std::string json;
  } cases[] = {
      {StreamIdle{}, R"({"state":"idle"})"},
      {StreamConnecting{}, R"({"state":"connecting"})"},
      {StreamLive{5}, R"({"state":"live","since":5})"},
      {StreamBackoff{2, 9}, R"({"state":"backoff","attempt":2,"next_at":9})"},
      {StreamAuthFailed{}, R"({"state":"auth_failed"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(StreamStatusDto::from_state(c.state).to_json_text(), c.json);
  EXPECT_EQ(CoreEvent::of_state(StreamStatusDto::from_state(StreamConnecting{})).to_json_text(),
            R"({"kind":"StreamState","payload":{"state":"connecting"}})");
  EXPECT_EQ(describe_state(StreamLive{5}), "Live { since: 5 }");
  EXPECT_EQ(describe_state(StreamBackoff{2, 9}), "Backoff { attempt: 2, next_at: 9 }");
  EXPECT_EQ(describe_state(StreamAuthFailed{}), "AuthFailed");
}

TEST(StreamRecords, FrameWriteAndRead) {
  SseFrame ping;
  ping.type = "ping";
  EXPECT_EQ(ping.to_json_text(), R"({"type":"ping"})");
  SseFrame nulls;
  nulls.data = nullptr;
  EXPECT_EQ(nulls.to_json_text(), R"({"data":null})");
  EXPECT_EQ(CoreEvent::of_frame(ping).to_json_text(), R"({"kind":"Frame","payload":{"type":"ping"}})");

  // Every field in order; message and data keep their own key order.
  auto full = SseFrame::from_json(OrderedJson::parse(
      R"({"data":{"z":1,"a":2},"message":[1],"seq":7,"avatar":"v","title":"t","id":"i","room_id":"r",)"
      R"("bot_id":"b","thread_id":"th","account_id":"ac","type":"x","other":{}})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->to_json_text(),
            R"({"type":"x","account_id":"ac","thread_id":"th","bot_id":"b","room_id":"r","id":"i","title":"t",)"
            R"("avatar":"v","seq":7,"message":[1],"data":{"z":1,"a":2}})");

  // Null counts as absent when read.
  auto n = SseFrame::from_json(OrderedJson::parse(R"({"thread_id":null,"seq":null})"));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->to_json_text(), "{}");

  for (const char* bad : {R"({"seq":"12"})", R"({"seq":12.5})", R"({"title":3})", R"({"type":[]})",
                          R"({"seq":9223372036854775808})"}) {
    EXPECT_FALSE(SseFrame::from_json(OrderedJson::parse(bad))) << bad;
  }
  auto big = SseFrame::from_json(OrderedJson::parse(R"({"seq":9223372036854775807})"));
  ASSERT_TRUE(big);
  EXPECT_EQ(*big->seq, INT64_MAX);
}

TEST(Frames, BlockToFrameTable) {
  struct Case {
    const char* block;
    const char* frame;  // nullptr: no frame
  } cases[] = {
      {"data: {\"type\":\"ping\"}", R"({"type":"ping"})"},
      {"data:{\"type\":\"ping\"}", R"({"type":"ping"})"},
      {"data:  {\"type\":\"ping\"}", R"({"type":"ping"})"},
      {"data: {\"type\":\ndata: \"a\"}", R"({"type":"a"})"},
      {": comment\nevent: x\ndata: {\"id\":\"1\"}\nretry: 5", R"({"id":"1"})"},
      {"event: x\nid: 3", nullptr},
      {"data:", nullptr},
      {"data: not json", nullptr},
      {"data: [1,2]", nullptr},
      {"data: 12", nullptr},
      {"Data: {\"type\":\"x\"}", nullptr},
      {"data: {\"type\":\"ping\"}\r", R"({"type":"ping"})"},   // CR stays and is JSON white space
      {"data: {\"a\":1,\"type\":\"x\",\"type\":\"y\"}", R"({"type":"y"})"},  // later key wins
      // Reply envelope.
      {R"(data: {"data": {"type": "reply", "thread_id": "t1", "data": {"text": "hi"}}, "title": "Agent", "seq": 3, "id": "o"})",
       R"({"type":"reply","thread_id":"t1","title":"Agent","data":{"text":"hi"}})"},
      {R"(data: {"data": {"type": "reply", "title": "In"}, "title": "Out"})", R"({"type":"reply","title":"In","data":{}})"},
      {R"(data: {"data": {"type": "reply", "data": null}})", R"({"type":"reply","data":null})"},
      {R"(data: {"data": {"type": "reply", "thread_id": 5, "bot_id": "b", "room_id": "r", "account_id": "a", "avatar": "v"}, "seq": "12"})",
       R"({"type":"reply","account_id":"a","bot_id":"b","room_id":"r","avatar":"v","data":{}})"},
      {R"(data: {"type": "reply", "thread_id": "t1"})", R"({"type":"reply","thread_id":"t1"})"},
      {R"(data: {"data": {"type": "other"}, "seq": "12"})", nullptr},
      {R"(data: {"data": {"type": "Reply"}, "seq": 1})", R"({"seq":1,"data":{"type":"Reply"}})"},
  };
  for (const auto& c : cases) {
    auto f = frame_from_block(c.block);
    if (!c.frame) {
      EXPECT_FALSE(f) << c.block;
    } else {
      ASSERT_TRUE(f) << c.block;
      EXPECT_EQ(f->to_json_text(), c.frame) << c.block;
    }
  }
}

TEST(Frames, ShareParserDropsCrBeforeLf) {
  auto plain = frame_from_block("data: {\"type\":\ndata: \"x\"}", LineEnds::CrLf);
  auto crlf = frame_from_block("data: {\"type\":\r\ndata: \"x\"}", LineEnds::CrLf);
  ASSERT_TRUE(plain && crlf);
  EXPECT_EQ(plain->to_json_text(), crlf->to_json_text());
  // A string broken by a CR only parses once the CR is removed.
  EXPECT_FALSE(frame_from_block("data: {\"type\":\"a\r\ndata: b\"}", LineEnds::Lf));
}

std::vector<std::string> split_all(BlockSplitter& s, const std::vector<std::string>& pieces, int* overflows = nullptr) {
  std::vector<std::string> out;
  for (const auto& p : pieces)
    s.feed(p, [&](std::string b) { out.push_back(std::move(b)); return true; },
           [&] { if (overflows) ++*overflows; });
  return out;
}

TEST(Frames, BlockSplitterCutsOnBytes) {
  BlockSplitter s;
  // A pair split across pieces still ends a block; CRLF CRLF does not.
  EXPECT_EQ(split_all(s, {"data: a\n", "\ndata: b\r\n\r\n", "x\n\n"}),
            (std::vector<std::string>{"data: a", "data: b\r\n\r\nx"}));
  // A three-byte character cut between pieces arrives whole.
  std::string text = "data: \xE6\x80\x9D\xE8\x80\x83";  // 思考
  EXPECT_EQ(split_all(s, {text.substr(0, 8), text.substr(8) + "\n\n"}), (std::vector<std::string>{text}));
  // Bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(split_all(s, {"a\xFF" "b\xE6\x80\n\n"}), (std::vector<std::string>{"a\xEF\xBF\xBD" "b\xEF\xBF\xBD"}));
}

TEST(Frames, BlockSplitterIsBounded) {
  BlockSplitter s(64);
  int overflows = 0;
  std::string big(100, 'x');
  auto blocks = split_all(s, {"data: 1\n\n", big, big, "\n", "\ndata: 2\n\n"}, &overflows);
  EXPECT_EQ(blocks, (std::vector<std::string>{"data: 1", "data: 2"}));
  EXPECT_EQ(overflows, 1);
  EXPECT_LE(s.buffered(), 64u);
}

TEST(Frames, Utf8LossyAndTrim) {
  EXPECT_EQ(utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");
  EXPECT_EQ(trim_unicode("\xE3\x80\x80 t1\t\n"), "t1");
  EXPECT_EQ(trim_unicode(" \xC2\xA0 "), "");
}

std::string b64url(const std::string& s) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  int val = 0, bits = -6;
  for (unsigned char c : s) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(a[(val >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  if (bits > -6) out.push_back(a[((val << 8) >> (bits + 8)) & 0x3F]);
  return out;
}

TEST(Jwt, AccountFromSubClaim) {
  EXPECT_EQ(account_from_jwt("h." + b64url(R"({"sub":"acc-1"})") + ".sig"), "acc-1");
  EXPECT_EQ(account_from_jwt("h." + b64url(R"({"sub":"acc-2"})")), "acc-2");
  EXPECT_FALSE(account_from_jwt("no-dot"));
  EXPECT_FALSE(account_from_jwt("h." + b64url(R"({"sub":12})") + ".s"));
  EXPECT_FALSE(account_from_jwt("h." + b64url(R"([1])") + ".s"));
  EXPECT_FALSE(account_from_jwt("h.%%%.s"));
  // {"sub":"a?>"} has "/" and "+" in standard base64: only the padded
  // standard form reads it.
  std::string payload = R"({"sub":"a?>>"})";
  std::string url = b64url(payload);
  std::string std_form = url;
  for (auto& c : std_form) c = c == '-' ? '+' : c == '_' ? '/' : c;
  ASSERT_NE(std_form, url);
  EXPECT_EQ(account_from_jwt("h." + std_form + ".s"), "a?>>");
  EXPECT_EQ(account_from_jwt("h." + std_form + "==.s"), std::nullopt);  // surplus padding
  // Non-zero trailing bits are refused.
  EXPECT_FALSE(base64_decode("QR", true, false));
  EXPECT_EQ(base64_decode("QQ", true, false), "A");
  EXPECT_EQ(base64_decode("QQ==", false, true), "A");
  EXPECT_FALSE(base64_decode("QQ=", false, true));
}

}  // namespace
}  // namespace bv::sse
