// From stream bytes to frames: cutting the body into event blocks, reading a
// block's "data:" lines as JSON, and normalising the JSON into a frame.
//
// Blocks are cut on bytes and each whole block is decoded as UTF-8 (invalid
// sequences become U+FFFD), so a character whose bytes arrive in two network
// reads is kept intact. A block that is already valid UTF-8 (nearly every
// one) is handed on as a view of the bytes received, without a copy. A
// splitter made to hand blocks on as received skips that check for a
// reader that checks every byte itself.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/sse/stream_records.h"

namespace bv::sse {

// Cuts a byte stream into event blocks. Lines end with CR LF, LF or CR (the
// event-stream format's rule); a block ends at an empty line and is handed
// on with its line ends written as LF and without the empty line. One
// byte-order mark (U+FEFF) at the very start of the stream is dropped, as
// the format says, even when its bytes arrive in several pieces; a splitter
// serves one connection, so a new one (or clear()) expects one again.
// Invariant: a block whose text is longer than `max_block_bytes` is never
// delivered, however its bytes arrive; the buffer holds at most that many
// bytes plus one LF. A dropped block is reported through `on_overflow`.
class BlockSplitter {
 public:
  // Whether blocks are decoded (invalid UTF-8 repaired) before they are
  // handed on, or handed on as received for a reader that checks every byte
  // it reads itself (the stream engine's: see frame_from_received).
  enum class Utf8 { Repair, AsReceived };

  explicit BlockSplitter(size_t max_block_bytes = 4u << 20, Utf8 utf8 = Utf8::Repair)
      : max_(max_block_bytes), utf8_(utf8) {}

  // Called with each complete block; the view is valid only during the call.
  // Returns false to stop.
  using OnBlock = std::function<bool(std::string_view block)>;

  // Appends a piece and calls `on_block` with every complete block, decoded,
  // in order. Returns false when `on_block` returned false (stop early; the
  // rest of the piece is dropped).
  bool feed(std::string_view piece, const OnBlock& on_block, const std::function<void()>& on_overflow = {});
  void clear() {
    buf_.clear();
    skipping_ = false;
    pending_lf_ = false;
    after_cr_ = false;
    bom_seen_ = 0;
    started_ = false;
  }
  size_t buffered() const { return buf_.size(); }

 private:
  // The steps of feed(), in order.
  std::string_view drop_mark(std::string_view raw, std::string& held);
  std::string_view unify_line_ends(std::string_view raw, std::string& normal);
  bool skip_dropped(std::string_view& piece);
  std::optional<size_t> cut(std::string_view text, size_t search, const OnBlock& on_block,
                            const std::function<void()>& on_overflow);
  bool deliver(std::string_view block, const OnBlock& on_block) const;
  void keep_rest(std::string_view rest, const std::function<void()>& on_overflow);

  size_t max_;
  Utf8 utf8_;
  std::string buf_;
  bool skipping_ = false;    // dropping an over-long block until its end
  bool pending_lf_ = false;  // while skipping: the last line end seen ended a line
  bool after_cr_ = false;    // the last byte fed was CR (an LF next is its pair)
  size_t bom_seen_ = 0;      // bytes of a leading byte-order mark held back so far
  bool started_ = false;     // the stream's first bytes are past the mark check
};

// The text of a block's "data:" lines (one blank after the colon dropped),
// joined with "\n"; lines end with CR LF, LF or CR. None when the block has
// no data line. A single data line is returned as a view into `block`;
// several are joined into `scratch` (cleared first) and the view is of it.
std::optional<std::string_view> data_text(std::string_view block, std::string& scratch);

// Reads a block's "data:" lines (one blank after the colon dropped), joins
// them with "\n" and parses the result as JSON. Lines end with CR LF, LF or
// CR. None when the block has no data line, the joined text is empty, it
// does not parse, or it nests deeper than json::kMaxDepth (logged at WARN).
std::optional<OrderedJson> parse_block(std::string_view block);

// Turns a JSON value into a frame: a reply envelope {"data":{"type":"reply",
// ...}} gives a reply frame built from the inner object; any other object is
// read as a frame directly; anything else gives none.
std::optional<SseFrame> normalize(OrderedJson value);

// parse_block followed by normalize.
std::optional<SseFrame> frame_from_block(std::string_view block);

// frame_from_block over a block as received (BlockSplitter::Utf8::
// AsReceived): invalid UTF-8 is repaired first, as the splitter would.
std::optional<SseFrame> frame_from_received(std::string_view block);

}  // namespace bv::sse
