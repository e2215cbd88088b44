// Event-stream bytes as a server may send them: cut into pieces by the
// first byte's bits, split into blocks, each read as a frame. Checks that
// no delivered block passes the cap (counted in bytes received: each invalid
// byte may come out as the three of U+FFFD), that a splitter handing blocks
// on as received hands on the same blocks before their repair, that every
// frame writes as JSON, and that the engine's quick reading of a block as
// received gives the frame the full reading of the repaired block gives,
// byte for byte, whenever it answers itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/sse/frame_text.h"
#include "core/sse/frames.h"
#include "core/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 17;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr size_t kCap = 256;
  bv::sse::BlockSplitter splitter(kCap);
  bv::sse::BlockSplitter received(kCap, bv::sse::BlockSplitter::Utf8::AsReceived);
  bv::sse::FrameReader reader;
  bv::sse::FrameText text;
  std::vector<std::string> decoded;
  size_t next = 0;
  while (!rest.empty()) {
    const size_t n = std::min(piece, rest.size());
    splitter.feed(rest.substr(0, n), [&](std::string_view block) {
      if (block.size() > 3 * kCap) __builtin_trap();
      decoded.emplace_back(block);
      return true;
    });
    received.feed(rest.substr(0, n), [&](std::string_view block) {
      if (block.size() > kCap) __builtin_trap();
      const std::string repaired = bv::text::repair_utf8(block);
      if (next >= decoded.size() || decoded[next++] != repaired) __builtin_trap();
      auto frame = bv::sse::frame_from_block(repaired);
      if (frame && !bv::json::parse(frame->to_json_text()).ok()) __builtin_trap();
      const auto outcome = reader.read(block, text);
      if (outcome == bv::sse::FrameReader::Outcome::NoFrame && frame) __builtin_trap();
      if (outcome == bv::sse::FrameReader::Outcome::Frame &&
          (!frame || text.json != frame->to_json_text() || text.to_frame().to_json_text() != text.json ||
           bv::sse::LiveFrame(text).done() != bv::sse::LiveFrame(*frame).done() ||
           bv::sse::LiveFrame(text).text() != bv::sse::LiveFrame(*frame).text()))
        __builtin_trap();
      return true;
    });
    if (splitter.buffered() > kCap + 1 || received.buffered() > kCap + 1) __builtin_trap();
    rest.remove_prefix(n);
  }
  if (next != decoded.size()) __builtin_trap();
  return 0;
}
