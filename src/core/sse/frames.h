// From stream bytes to frames: cutting the body into event blocks, reading a
// block's "data:" lines as JSON, and normalising the JSON into a frame.
//
// Blocks are cut on bytes and each whole block is decoded as UTF-8 (invalid
// sequences become U+FFFD), so a character whose bytes arrive in two network
// reads is kept intact.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/sse/stream_records.h"

namespace bv::sse {

// Decodes bytes as UTF-8, replacing each invalid sequence (maximal subpart)
// with U+FFFD. Valid input is returned unchanged.
std::string utf8_lossy(std::string_view bytes);

// Cuts a byte stream into event blocks at every "\n\n" (the pair is dropped).
// Invariant: the buffer never holds more than `max_block_bytes` bytes; a
// block that grows past the bound is dropped whole, up to and including its
// closing "\n\n", and reported through `on_overflow`.
class BlockSplitter {
 public:
  explicit BlockSplitter(size_t max_block_bytes = 4u << 20) : max_(max_block_bytes) {}

  // Appends a piece and calls `on_block` with every complete block, decoded,
  // in order. Returns false when `on_block` returned false (stop early; the
  // rest of the piece is dropped).
  bool feed(std::string_view piece, const std::function<bool(std::string block)>& on_block,
            const std::function<void()>& on_overflow = {});
  void clear() {
    buf_.clear();
    skipping_ = false;
    pending_lf_ = false;
  }
  size_t buffered() const { return buf_.size(); }

 private:
  size_t max_;
  std::string buf_;
  bool skipping_ = false;    // dropping an over-long block until its end
  bool pending_lf_ = false;  // while skipping: the last byte seen was "\n"
};

// Which line ends a block's lines use.
enum class LineEnds {
  Lf,    // the live stream: only "\n" ends a line; "\r" stays in the line
  CrLf,  // the shared-agent stream: "\r\n" ends a line as well
};

// Reads a block's "data:" lines (one blank after the colon dropped), joins
// them with "\n" and parses the result as JSON. None when the block has no
// data line, the joined text is empty, or it does not parse.
std::optional<OrderedJson> parse_block(std::string_view block, LineEnds ends = LineEnds::Lf);

// Turns a JSON value into a frame: a reply envelope {"data":{"type":"reply",
// ...}} gives a reply frame built from the inner object; any other object is
// read as a frame directly; anything else gives none.
std::optional<SseFrame> normalize(OrderedJson value);

// parse_block followed by normalize.
std::optional<SseFrame> frame_from_block(std::string_view block, LineEnds ends = LineEnds::Lf);

// Trims Unicode White_Space from both ends of UTF-8 text.
std::string trim_unicode(std::string_view text);

}  // namespace bv::sse
