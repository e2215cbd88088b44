// The quick frame reading and the copy-free splitter against the full
// reading (frame_from_block, to_json_text) and the splitter as it was: the
// same frames, byte for byte, in the same order, whether blocks are handed
// on decoded or as received.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/sse/frame_text.h"
#include "core/sse/frames.h"
#include "core/sse/stream_engine.h"
#include "core/text/text.h"
#include "sse/test_support.h"

namespace bv::sse {
namespace {

// Blocks as they reach the reader. `fast`: the quick reading must answer
// itself (these are the forms the service writes); the others may be left
// to the full reading, which then decides.
struct Block {
  std::string text;
  bool fast = false;
};

std::vector<Block> blocks() {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "[";
  for (int i = 0; i < 300; ++i) deep += "]";
  std::vector<Block> table = {
      // The service's forms.
      {R"(data: {"data":{"type":"reply","account_id":"a1","thread_id":"t1","bot_id":"b","data":{"text":"hi","done":false}}})",
       true},
      {R"(data: {"data":{"type":"reply","thread_id":"t1","room_id":"r","avatar":"v","data":{"done":true}},"title":"Agent","seq":4,"id":"x"})",
       true},
      {R"(data: {"data":{"type":"reply","thread_id":"t1","title":"Inner","data":null},"title":"Outer"})", true},
      {R"(data: {"data":{"type":"reply","thread_id":"t1"}})", true},
      {R"(data: {"data":{"type":"reply","thread_id":7,"title":[1],"data":[1,2]},"title":"T"})", true},
      {R"(data: {"type":"ping"})", true},
      {R"(data: {"type":"message","thread_id":" t1 ","seq":12,"message":{"id":"m","text":"x"},"data":{"done":true}})",
       true},
      {R"(data: {"type":"reply","thread_id":"t1"})", true},
      {R"(data: {"type":"approval_new","id":"ap","title":null,"seq":-9223372036854775808,"extra":{"a":[true,false,null]}})",
       true},
      {R"(data: {"seq":9223372036854775807})", true},
      {R"(data: {})", true},
      // White space and escapes: written compactly, as the writer does.
      {"data: { \"type\" : \"message\" , \"message\" : { \"text\" : \"a b\" , \"n\" : [ 1 , 2 ] } }\r\n", true},
      {"data:  {\"type\":\"t\",\"data\":{\"s\":\"q\\\"uote \\\\ sl\\/ash \\b\\f\\n\\r\\t\"}}", true},
      {R"(data: {"type":"t","data":{"u":"\u00e9\u4F60\ud83d\ude00\u0001\u001F\u007f\u0000\u0022\u005c\u0008"}})", true},
      {"data: {\"type\":\"t\",\"data\":{\"raw\":\"caf\xC3\xA9 \xF0\x9F\x8D\xB0 \x7F\"}}", true},
      {"data: {\"type\":\"t\",\n\ndata: \"data\":{\"a\":1}}", true},
      {"event: m\nid: 4\n: comment\ndata: {\"type\":\ndata: \"two\"}\nretry: 5", true},
      {"data: {\"type\":\r\ndata: \"x\"}", true},
      {"data: {\"type\":\rdata: \"x\"}", true},
      {"\xEF\xBB\xBF"
       "data: {\"type\":\"bom\"}",
       true},
      {"data: {\"type\":\"t\",\"data\":{\"k\":1,\"K\":2,\"k2\":{\"k\":3}}}", true},
      // Received bytes that are not UTF-8 outside the data lines: the
      // repair changes no line, so the data reads the same.
      {"id: \xFF\xE6\x80\n: \xC0\xAF\ndata: {\"type\":\"t\",\"data\":{\"a\":\"\xE4\xBD\xA0\"}}\nevent: \xED\xA0\x80",
       true},
      {"data: {\"type\":\"t\"}\ndata2: \xF4\x90\x80\x80\xE4", true},
      // Copied as received when already compact, else written compactly:
      // white space or a rewritten escape in one field, not the other.
      {"data: {\"type\":\"m\",\"message\":{\"a\": 1},\"data\":{\"t\":\"x\\ny\\\"z\"}}", true},
      {"data: {\"type\":\"m\",\"message\":{\"a\":\"\\/\"},\"data\":{\"t\":\"\\u001f\\u001F\"}}", true},
      {"data: {\"data\":{\"type\":\"reply\",\"thread_id\":\"t\",\"data\":{ \"text\":\"\\u00e9\" }}}", true},
      // A reply's text decoded without a tree: every escape, and texts that
      // are not strings or not in `data`.
      {R"(data: {"type":"t","data":{"text":"\u00e9\u4F60\ud83d\ude00\u0001\u0000\/\\\"\b\f\n\r\t end","done":true}})",
       true},
      {R"(data: {"type":"t","text":"outer","data":{"text":7,"n":{"text":"inner"}}})", true},
      {R"(data: {"data":{"type":"reply","thread_id":"t","text":"envelope","data":{"text":"","done":true}}})", true},
      // No frame.
      {"event: m\nid: 4", true},
      {"data:", true},
      {"data: ", true},
      {R"(data: {"seq":"12"})"},
      {R"(data: {"seq":12.5})"},
      {R"(data: {"seq":9223372036854775808})"},
      {R"(data: {"title":3})"},
      {R"(data: {"type":[]})"},
      {"data: [1,2]"},
      {"data: 42"},
      {"data: \"text\""},
      {"data: {\"type\":\"x\"} trailing"},
      {"data: {\"type\":\"x\""},
      {"data: {\"type\":\"x\",}"},
      {"data: {\"type\":'x'}"},
      {"data: {\"type\":\"a\x01"
       "b\"}"},
      {std::string("data: {\"type\":\"a\0b\"}", 20)},
      {std::string("data: {\"type\":\"x\"}\0", 20)},
      {"data: {\"type\":\"bad \xFF utf8\"}"},
      {"data: {\"type\":\"cut \xE6\x80\"}"},
      {"data: {\"type\":\"overlong \xC0\xAF\"}"},
      {"data: {\"type\":\"surrogate \xED\xA0\x80\"}"},
      {R"(data: {"type":"lone \ud83d"})"},
      {R"(data: {"type":"lone \ude00 low"})"},
      {R"(data: {"type":"bad \x41"})"},
      {R"(data: {"type":"bad \u12G4"})"},
      {"data: {\"a\":tru}"},
      {"data: {\"a\":nul}"},
      {"data: {\"a\":01}"},
      {"data: {\"a\":-}"},
      {"data: {\"a\":1.}"},
      {"data: {\"data\":" + deep + "}"},
      // Left to the full reading, which keeps them as it always did.
      {R"(data: {"type":"t","data":{"n":1.5,"e":1e3,"E":2E-1,"z":-0,"big":18446744073709551616}})"},
      {R"(data: {"type":"t","data":{"z":-0}})"},
      {R"(data: {"type":"t","data":{"n":1.0}})"},
      {R"(data: {"type":"t","data":{"e":1e3}})"},
      {R"(data: {"type":"t","data":{"big":18446744073709551616}})"},
      {R"(data: {"type":"t","data":{"u":18446744073709551615,"i":-9223372036854775809}})"},
      {R"(data: {"type":"t","type":"u"})"},
      {R"(data: {"type":"t","data":{"a":1,"b":{"c":1,"c":2},"a":3}})"},
      {R"(data: {"t\u0079pe":"escaped key"})"},
      {R"(data: {"data":{"type":"repl\u0079","thread_id":"t\u0031"}})"},
      {R"(data: {"data":{"type":"reply","thread_id":"t1"},"title":"say \"hi\""})"},
      {R"(data: {"type":"reply","thread_id":"t\"1","data":{"done":true}})"},
  };
  // Text is checked eight bytes at a time: one character of each kind at
  // every place of such a word, in a reply's text and in its thread id.
  // Control characters and ill-formed UTF-8 (overlong, surrogate, past
  // U+10FFFF, cut short) give no frame either way.
  const std::pair<std::string, bool> kinds[] = {
      {"\\\"", true},
      {"\\n", true},
      {"\\u00e9", true},
      {"\xC3\xA9", true},
      {"\xE4\xBD\xA0", true},
      {"\xF0\x9F\x8D\xB0", true},
      {"\x01", false},
      {"\x7F", true},
      {"\xE0\x80\x80", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xE4\xBD", false},
  };
  for (const auto& [kind, fine] : kinds) {
    for (size_t at = 0; at <= 17; ++at) {
      std::string text(20, 'a');
      text.insert(at, kind);
      table.push_back({R"(data: {"data":{"type":"reply","thread_id":"t1","data":{"text":")" + text + R"("}}})", fine});
      table.push_back({R"(data: {"type":"message","thread_id":")" + text + R"(","seq":1})"});
    }
  }
  return table;
}

// What the engine gives for a block: the `frame` payload, the notifier's and
// the channel's frames, and the tickers' calls.
struct Delivery {
  std::vector<std::string> events, notified, channel, tickers;
  bool operator==(const Delivery&) const = default;
};

struct Tickers final : ThreadTickers {
  std::vector<std::string>* calls = nullptr;
  void stop(std::string_view id) override { calls->push_back("stop " + std::string(id)); }
  void touch(std::string_view id) override { calls->push_back("touch " + std::string(id)); }
};

// The engine's fan-out as it was, from the full reading of the block as
// the splitter handed it on (repaired).
Delivery full_delivery(std::string_view block) {
  Delivery d;
  auto frame = frame_from_block(text::repair_utf8(block));
  if (!frame) return d;
  if (frame->thread_id) {
    const std::string id(text::trim(*frame->thread_id));
    if (!id.empty()) {
      const bool done = frame->data && frame->data->is_object() && frame->data->contains("done") &&
                        (*frame->data)["done"].is_boolean() && (*frame->data)["done"].get<bool>();
      d.tickers.push_back((done ? "stop " : "touch ") + id);
    }
  }
  d.events.push_back(frame->to_json_text());
  d.notified.push_back(frame->to_json_text());
  d.channel.push_back(CoreEvent::of_frame(*frame).to_json_text());
  return d;
}

// Blocks reach the engine as received: the full reading takes them with
// invalid UTF-8 repaired, as the splitter used to hand them on.
TEST(FrameText, QuickReadingGivesTheFullReadingsFrames) {
  FrameReader reader;
  FrameText text;
  for (const auto& b : blocks()) {
    const auto full = frame_from_block(text::repair_utf8(b.text));
    const auto outcome = reader.read(b.text, text);
    if (b.fast) {
      EXPECT_NE(outcome, FrameReader::Outcome::Unsure) << b.text;
    }
    if (outcome == FrameReader::Outcome::Unsure) continue;
    ASSERT_EQ(outcome == FrameReader::Outcome::Frame, full.has_value()) << b.text;
    if (!full) continue;
    EXPECT_EQ(text.json, full->to_json_text()) << b.text;
    EXPECT_EQ(text.thread_id, full->thread_id) << b.text;
    EXPECT_EQ(LiveFrame(text).done(), LiveFrame(*full).done()) << b.text;
    EXPECT_EQ(LiveFrame(text).text(), LiveFrame(*full).text()) << b.text;
    const SseFrame rebuilt = text.to_frame();
    EXPECT_EQ(rebuilt.to_json_text(), full->to_json_text()) << b.text;
    EXPECT_EQ(rebuilt.data, full->data) << b.text;
    EXPECT_EQ(rebuilt.message, full->message) << b.text;
    EXPECT_EQ(rebuilt.seq, full->seq) << b.text;
  }
}

TEST(FrameText, EngineDeliversWhatTheFullReadingGives) {
  auto sink = std::make_shared<test::RecordingSink>();
  auto notifier = std::make_shared<test::RecordingNotifier>();
  std::vector<std::string> ticker_calls;
  auto tickers = std::make_shared<Tickers>();
  tickers->calls = &ticker_calls;
  auto http = http::Client::create().value();
  StreamEngineDeps deps;
  deps.events = sink;
  deps.http = http;
  deps.notifier = notifier;
  deps.tickers = tickers;
  deps.api_base = "http://127.0.0.1:9/api";
  StreamEngine engine(std::move(deps));
  std::vector<std::string> channel;
  engine.set_event_channel([&](const CoreEvent& e) { channel.push_back(e.to_json_text()); });

  Delivery want;
  for (const auto& b : blocks()) {
    const Delivery one = full_delivery(b.text);
    for (auto [from, to] : {std::pair{&one.events, &want.events},
                            {&one.notified, &want.notified},
                            {&one.channel, &want.channel},
                            {&one.tickers, &want.tickers}})
      to->insert(to->end(), from->begin(), from->end());
    engine.dispatch_event_block(b.text);
  }
  Delivery got{sink->payloads("frame"), notifier->live, channel, ticker_calls};
  EXPECT_EQ(got, want);
  EXPECT_GT(want.events.size(), 20u);
}

// The splitter as it was before blocks were handed on without a copy.
class CopyingSplitter {
 public:
  explicit CopyingSplitter(size_t max) : max_(max) {}
  void feed(std::string_view raw, std::vector<std::string>& out, int& overflows) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    std::string held;
    while (!started_ && !raw.empty()) {
      if (raw.front() == kBom[bom_seen_]) {
        raw.remove_prefix(1);
        if (++bom_seen_ == kBom.size()) started_ = true;
        continue;
      }
      started_ = true;
      held = kBom.substr(0, bom_seen_);
    }
    if (!held.empty()) {
      held.append(raw);
      raw = held;
    }
    std::string normal;
    for (char c : raw) {
      if (c == '\n' && after_cr_) {
        after_cr_ = false;
        continue;
      }
      after_cr_ = c == '\r';
      normal.push_back(after_cr_ ? '\n' : c);
    }
    std::string_view piece = normal;
    while (!piece.empty()) {
      if (skipping_) {
        size_t k = 0;
        bool found = false;
        for (; k < piece.size(); ++k) {
          if (piece[k] == '\n') {
            if (pending_lf_) {
              found = true;
              ++k;
              break;
            }
            pending_lf_ = true;
          } else {
            pending_lf_ = false;
          }
        }
        piece.remove_prefix(k);
        if (!found) return;
        skipping_ = false;
        pending_lf_ = false;
        continue;
      }
      size_t start = buf_.empty() ? 0 : buf_.size() - 1;
      buf_.append(piece);
      piece = {};
      size_t from = 0;
      size_t pos;
      while ((pos = buf_.find("\n\n", std::max(start, from))) != std::string::npos) {
        const size_t size = pos - from;
        const size_t at = from;
        from = pos + 2;
        start = from;
        if (size > max_) {
          ++overflows;
          continue;
        }
        out.push_back(text::repair_utf8(std::string_view(buf_).substr(at, size)));
      }
      buf_.erase(0, from);
      const bool lf_last = !buf_.empty() && buf_.back() == '\n';
      if (buf_.size() - (lf_last ? 1 : 0) > max_) {
        pending_lf_ = lf_last;
        buf_.clear();
        skipping_ = true;
        ++overflows;
      }
    }
  }

 private:
  size_t max_;
  std::string buf_;
  bool skipping_ = false, pending_lf_ = false, after_cr_ = false, started_ = false;
  size_t bom_seen_ = 0;
};

TEST(FrameText, SplitterHandsOnTheBlocksItUsedToCopy) {
  // Every line-end form, a leading mark, characters and invalid bytes cut
  // between reads, an over-long block, blocks that end exactly at a read's
  // end; cut into reads of every size from 1 to 40 bytes and whole.
  const test::LineEndStream ends = test::line_end_stream(true);
  std::string stream = ends.bytes;
  stream += "data: {\"t\":\"\xE6\x80\x9D\xE8\x80\x83 \xF0\x9F\x8D\xB0\"}\n\n";
  stream += "data: bad \xFF\xE6\x80 bytes\r\n\r\n";
  stream += "data: " + std::string(70, 'x') + "\n\n";  // over the cap
  stream +=
      "data: after\n\n\n\ndata: \xEF\xBB\xBF"
      "inner mark\r\r";
  stream += "data: " + std::string(40, 'y') + "\n";  // unfinished, under the cap
  stream += "\ndata: " + std::string(90, 'z');       // unfinished, over the cap
  stream += "\n\ndata: last\n\n";
  constexpr size_t kCap = 64;
  std::vector<size_t> sizes{stream.size()};
  for (size_t size = 1; size <= 40; ++size) sizes.push_back(size);
  for (const size_t size : sizes) {
    CopyingSplitter old(kCap);
    BlockSplitter now(kCap);
    BlockSplitter received(kCap, BlockSplitter::Utf8::AsReceived);
    std::vector<std::string> want, got, got_received;
    int want_over = 0, got_over = 0, received_over = 0;
    for (size_t off = 0; off < stream.size(); off += size) {
      const std::string_view piece = std::string_view(stream).substr(off, size);
      old.feed(piece, want, want_over);
      now.feed(
          piece,
          [&](std::string_view b) {
            got.emplace_back(b);
            return true;
          },
          [&] { ++got_over; });
      received.feed(
          piece,
          [&](std::string_view b) {
            EXPECT_LE(b.size(), kCap);
            got_received.push_back(text::repair_utf8(b));
            return true;
          },
          [&] { ++received_over; });
    }
    EXPECT_EQ(got, want) << "reads of " << size;
    EXPECT_EQ(got_over, want_over) << "reads of " << size;
    EXPECT_EQ(got_received, want) << "reads of " << size;
    EXPECT_EQ(received_over, want_over) << "reads of " << size;
    EXPECT_GE(want.size(), 12u);
  }
}

}  // namespace
}  // namespace bv::sse
