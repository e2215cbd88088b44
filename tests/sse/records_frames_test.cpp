// Records' JSON forms, block splitting, data lines and normalisation.
#include <gtest/gtest.h>

#include "core/sse/frames.h"
#include "core/sse/jwt.h"
#include "core/sse/stream_records.h"
#include "sse/test_support.h"

namespace bv::sse {
namespace {

// Checks the path from raw stream bytes to JSON payloads stage by stage: BlockSplitter cuts the
// fed pieces into blocks, frame_from_block turns a block's data lines into an SseFrame or nothing,
// and to_json_text writes the record back so it can be compared as exact text. split_all drives
// the splitter, collecting its blocks and counting its overflow calls. A splitter keeps partial
// input between feeds, so the pieces of a stream must go to one instance in order. The state and
// event records are checked apart from this path.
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
  // An explicit JSON null is a set value and gets written, while a field never assigned, such as
  // data in ping, is left out.
  nulls.data = nullptr;
  EXPECT_EQ(nulls.to_json_text(), R"({"data":null})");
  EXPECT_EQ(CoreEvent::of_frame(ping).to_json_text(), R"({"kind":"Frame","payload":{"type":"ping"}})");

  // Every field in order; message and data keep their own key order.
  auto full = SseFrame::from_json(OrderedJson::parse(
      R"({"data":{"z":1,"a":2},"message":[1],"seq":7,"avatar":"v","title":"t","id":"i","room_id":"r",)"
      R"("bot_id":"b","thread_id":"th","account_id":"ac","type":"x","other":{}})"));
  ASSERT_TRUE(full);
  // The unknown key "other" disappears, and the shuffled input comes out in the record's fixed
  // field order.
  EXPECT_EQ(full->to_json_text(),
            R"({"type":"x","account_id":"ac","thread_id":"th","bot_id":"b","room_id":"r","id":"i","title":"t",)"
            R"("avatar":"v","seq":7,"message":[1],"data":{"z":1,"a":2}})");

  // Null counts as absent when read.
  auto n = SseFrame::from_json(OrderedJson::parse(R"({"thread_id":null,"seq":null})"));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->to_json_text(), "{}");

  // One known field of the wrong type rejects the whole record instead of just being skipped. The
  // last seq is 2^63, one above the int64_t maximum.
  for (const char* bad :
       {R"({"seq":"12"})", R"({"seq":12.5})", R"({"title":3})", R"({"type":[]})", R"({"seq":9223372036854775808})"}) {
    EXPECT_FALSE(SseFrame::from_json(OrderedJson::parse(bad))) << bad;
  }
  // The largest seq that fits must survive exactly; a detour through double would round it up to
  // 2^63.
  auto big = SseFrame::from_json(OrderedJson::parse(R"({"seq":9223372036854775807})"));
  ASSERT_TRUE(big);
  EXPECT_EQ(*big->seq, INT64_MAX);
}

// Only lines named exactly "data" feed the payload, so "Data:" gives no frame, and the joined text
// must be a JSON object: an array, a number or empty text gives none. A second space after the
// colon is harmless because JSON skips it.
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
      {"data: {\"type\":\"ping\"}\r", R"({"type":"ping"})"},                 // CR stays and is JSON white space
      {"data: {\"a\":1,\"type\":\"x\",\"type\":\"y\"}", R"({"type":"y"})"},  // later key wins
      // Reply envelope.
      {R"(data: {"data": {"type": "reply", "thread_id": "t1", "data": {"text": "hi"}}, "title": "Agent", "seq": 3, "id": "o"})",
       R"({"type":"reply","thread_id":"t1","title":"Agent","data":{"text":"hi"}})"},
      {R"(data: {"data": {"type": "reply", "title": "In"}, "title": "Out"})",
       R"({"type":"reply","title":"In","data":{}})"},
      {R"(data: {"data": {"type": "reply", "data": null}})", R"({"type":"reply","data":null})"},
      {R"(data: {"data": {"type": "reply", "thread_id": 5, "bot_id": "b", "room_id": "r", "account_id": "a", "avatar": "v"}, "seq": "12"})",
       R"({"type":"reply","account_id":"a","bot_id":"b","room_id":"r","avatar":"v","data":{}})"},
      {R"(data: {"type": "reply", "thread_id": "t1"})", R"({"type":"reply","thread_id":"t1"})"},
      {R"(data: {"data": {"type": "other"}, "seq": "12"})", nullptr},
      {R"(data: {"data": {"type": "Reply"}, "seq": 1})", R"({"seq":1,"data":{"type":"Reply"}})"},
  };
  // In the reply rows an inner object whose type is exactly "reply" becomes the frame. The outer
  // title fills in only when the inner one is missing, the outer seq and id are not carried over,
  // and missing inner data becomes {} while null stays null. The envelope tolerates a thread_id of
  // 5 by dropping that field, and an outer seq of "12" by ignoring it; with inner type "other" the
  // same seq rejects the frame.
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

// These blocks skip the splitter, so frame_from_block itself has to recognise all three line ends.
TEST(Frames, DataLinesEndWithCrLfLfOrCr) {
  auto plain = frame_from_block("data: {\"type\":\ndata: \"x\"}");
  ASSERT_TRUE(plain);
  for (const char* block : {"data: {\"type\":\r\ndata: \"x\"}", "data: {\"type\":\rdata: \"x\"}"}) {
    auto f = frame_from_block(block);
    ASSERT_TRUE(f) << block;
    EXPECT_EQ(f->to_json_text(), plain->to_json_text());
  }
}

// Returns only blocks completed by these pieces; an unfinished tail stays in the splitter for the
// next call. Each view is copied so that the result does not depend on the splitter's buffer. The
// overflow count is added to the caller's value, which must therefore start at zero.
std::vector<std::string> split_all(BlockSplitter& s, const std::vector<std::string>& pieces, int* overflows = nullptr) {
  std::vector<std::string> out;
  for (const auto& p : pieces)
    s.feed(
        p,
        [&](std::string_view b) {
          out.emplace_back(b);
          return true;
        },
        [&] {
          if (overflows) ++*overflows;
        });
  return out;
}

// A character cut by a piece boundary must be kept, but one cut by the end of its block is
// replaced: E6 80 before the empty line gives a single U+FFFD. The literals are broken before "b"
// because it would otherwise be read as part of the hex escape.
TEST(Frames, BlockSplitterCutsOnBytes) {
  BlockSplitter s;
  // A pair split across pieces still ends a block.
  EXPECT_EQ(split_all(s, {"data: a\n", "\ndata: b\n\n", "x\n\n"}),
            (std::vector<std::string>{"data: a", "data: b", "x"}));
  // A three-byte character cut between pieces arrives whole.
  std::string text = "data: \xE6\x80\x9D\xE8\x80\x83";  // 思考
  // "data: " takes six bytes, so the cut at 8 leaves E6 80 in the first piece and 9D at the start
  // of the second.
  EXPECT_EQ(split_all(s, {text.substr(0, 8), text.substr(8) + "\n\n"}), (std::vector<std::string>{text}));
  // Bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(split_all(s, {"a\xFF"
                          "b\xE6\x80\n\n"}),
            (std::vector<std::string>{"a\xEF\xBF\xBD"
                                      "b\xEF\xBF\xBD"}));
}

TEST(Frames, BlocksEndAtAnEmptyLineWhateverTheLineEnds) {
  // Eight frames, each ended by another line-end form, sent whole and byte
  // by byte (a CR LF pair split between reads is still one line end).
  const char* ends[] = {"\n\n", "\r\n\r\n", "\r\r", "\n\r\n", "\r\n\n", "\r\n\r", "\n\r", "\r\n\r\n"};
  std::string stream;
  std::vector<std::string> want;
  for (int i = 0; i < 8; ++i) {
    // Frames follow each other with no separator, so after "\r\n\r" the next byte is the "e" of
    // "event" and the lone CR must already count as the empty line.
    stream += "event: m\r\ndata: {\"type\":\"t" + std::to_string(i) + "\"}" + ends[i];
    // Line ends inside a block come out as LF, whatever form arrived.
    want.push_back("event: m\ndata: {\"type\":\"t" + std::to_string(i) + "\"}");
  }
  BlockSplitter whole;
  EXPECT_EQ(split_all(whole, {stream}), want);
  BlockSplitter bytes;
  std::vector<std::string> pieces;
  for (char c : stream) pieces.emplace_back(1, c);
  EXPECT_EQ(split_all(bytes, pieces), want);
  for (size_t i = 0; i < want.size(); ++i) {
    auto f = frame_from_block(want[i]);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, "t" + std::to_string(i));
  }
}

TEST(Frames, OneByteOrderMarkAtTheStartIsDropped) {
  const std::string bom = "\xEF\xBB\xBF";
  // A first read shorter than three bytes cannot settle whether a mark is present, so EF alone has
  // to be held until later bytes complete the mark or rule it out.
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> blocks;
  } cases[] = {
      {{bom + "data: 1\n\n"}, {"data: 1"}},
      {{"\xEF", "\xBB",
        "\xBF"
        "data: 1\n\n"},
       {"data: 1"}},                                                           // the mark cut between reads
      {{bom + bom + "data: 1\n\ndata: 2\n\n"}, {bom + "data: 1", "data: 2"}},  // only one
      {{"data: 1\n\n" + bom + "data: 2\n\n"}, {"data: 1", bom + "data: 2"}},   // only at the start
      {{"\xEF\xBB", "x\n\n"},
       {"\xEF\xBF\xBD"
        "x"}},  // a cut mark is not one: its bytes stay
      {{"\xEF", "data: 1\n\n"},
       {"\xEF\xBF\xBD"
        "data: 1"}},
  };
  for (const auto& c : cases) {
    BlockSplitter s;
    EXPECT_EQ(split_all(s, c.pieces), c.blocks) << c.pieces.front();
    // A cleared splitter (a new connection) drops a mark again.
    s.clear();
    // Without the clear, the first row's mark would now be in mid-stream and would be kept, as in
    // the row with a mark before "data: 2".
    EXPECT_EQ(split_all(s, c.pieces), c.blocks) << c.pieces.front();
  }
}

TEST(Frames, EveryLineEndFormWithAndWithoutAMark) {
  for (bool bom : {false, true}) {
    const auto stream = test::line_end_stream(bom);
    BlockSplitter whole, bytes;
    std::vector<std::string> pieces;
    for (char c : stream.bytes) pieces.emplace_back(1, c);
    for (const auto& blocks : {split_all(whole, {stream.bytes}), split_all(bytes, pieces)}) {
      std::vector<std::string> payloads;
      // Payloads are compared, not blocks, so a block that gives no frame shows up only as a
      // missing entry.
      for (const auto& b : blocks)
        if (auto f = frame_from_block(b)) payloads.push_back(f->to_json_text());
      EXPECT_EQ(payloads, stream.payloads) << "mark " << bom;
    }
  }
}

TEST(Frames, BlockCapHoldsHoweverTheBytesArrive) {
  const size_t cap = 64;
  // The cap is inclusive: 64 bytes pass, 65 do not, and 192 bytes stretch over several cap-sized
  // pieces.
  for (size_t size : {cap, cap + 1, cap * 3}) {
    // The prefix is six bytes, which makes the block exactly `size` bytes long without its line
    // ends.
    const std::string block = std::string("data: ") + std::string(size - 6, 'x');
    const std::string stream = "data: 1\n\n" + block + "\n\ndata: 2\n\n";
    std::vector<std::string> want{"data: 1"};
    if (size <= cap) want.push_back(block);
    // The block after an oversized one must still arrive, so the splitter has to find its place
    // again at the next empty line.
    want.push_back("data: 2");
    for (size_t piece : {stream.size(), size_t{1}, size_t{7}, cap}) {
      BlockSplitter s(cap);
      std::vector<std::string> pieces;
      for (size_t i = 0; i < stream.size(); i += piece) pieces.push_back(stream.substr(i, piece));
      int overflows = 0;
      EXPECT_EQ(split_all(s, pieces, &overflows), want) << "size " << size << " piece " << piece;
      // An oversized block is reported once, even when it arrives one byte at a time.
      EXPECT_EQ(overflows, size <= cap ? 0 : 1) << "size " << size << " piece " << piece;
      EXPECT_LE(s.buffered(), cap + 1);
    }
  }
}

TEST(Frames, DeeplyNestedFrameIsDropped) {
  // Nesting this deep could exhaust the stack of a recursive parser, so it must end as "no frame"
  // and not as a crash.
  std::string deep = "data: {\"type\":\"x\",\"data\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(frame_from_block(deep));
  std::string fine = "{\"type\":\"x\",\"data\":" + std::string(200, '[') + std::string(200, ']') + "}";
  auto f = frame_from_block("data: " + fine);
  ASSERT_TRUE(f);
  // The text matches unchanged because type comes before data in the written field order too.
  EXPECT_EQ(f->to_json_text(), fine);
}

}  // namespace
}  // namespace bv::sse
