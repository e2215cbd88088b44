// The live stream's quick reading of a block: what frame_from_block and
// SseFrame::to_json_text would give, read in one pass over the text without
// building a JSON tree. Every value is checked as the JSON parser checks it
// (strict UTF-8, escapes, numbers, nesting) while the reader notes where the
// fields lie; the frame's JSON is then written with one copy of each field:
// a value already in the compact form the frame's own writer uses (no white
// space, escapes as the writer writes them: nearly every one) is copied as
// received, any other is written compactly in a second pass over it alone.
//
// The reader takes on only what it can answer exactly: a value it does not
// handle itself (a fraction or exponent, an integer out of range, an escape
// in a key or in a field read as text, a duplicate key, an object of very
// many keys, nesting past json::kMaxDepth, text that does not parse, bytes
// that are not UTF-8) makes it answer "unsure", and the caller reads the
// block the full way. So its frames are always those of frame_from_block,
// byte for byte. A block may be read as received, before any UTF-8 repair:
// the reader checks every byte of the data it reads, and a repair never
// changes the ASCII bytes that make lines and "data:" fields.
//
// Threads: a reader keeps scratch buffers between calls; one thread at a
// time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sse/stream_records.h"

namespace bv::sse {

// A frame as read from a block. The views point into the block read (or
// into the reader's scratch buffer when the block has several data lines):
// they are valid while that block lives and until the reader's next read.
struct FrameText {
  std::string json;   // exactly SseFrame::to_json_text()
  bool done = false;  // `data` is an object whose "done" is true

  // The text fields, and the texts of `seq`, `message` and `data` as
  // received (valid JSON; empty when absent), for to_frame() and LiveFrame.
  std::optional<std::string_view> type, account_id, thread_id, bot_id, room_id, id, title, avatar;
  std::string_view seq_text, message_text, data_text;
  // The string "text" of an object `data` as received, between its quotes
  // (none when there is no such string), and whether it holds escapes.
  std::optional<std::string_view> text;
  bool text_escaped = false;

  // The full record (the message and data values parsed from their texts).
  SseFrame to_frame() const;
  // Empties every field (the JSON text keeps its buffer).
  void clear();
};

// A live frame as the notification service takes it: the fields it decides
// on, read without a JSON tree, and `message` and `data` parsed from their
// texts only when asked for (once each). Made from a quick reading or from
// a record read the full way (implicitly: a record is a live frame).
// Lives only during the call it is handed to; one thread.
class LiveFrame {
 public:
  LiveFrame(const SseFrame& frame) : frame_(&frame) {}
  explicit LiveFrame(const FrameText& text) : text_(&text) {}

  std::optional<std::string_view> type() const { return pick(&SseFrame::type, &FrameText::type); }
  std::optional<std::string_view> thread_id() const { return pick(&SseFrame::thread_id, &FrameText::thread_id); }
  std::optional<std::string_view> room_id() const { return pick(&SseFrame::room_id, &FrameText::room_id); }
  std::optional<std::string_view> bot_id() const { return pick(&SseFrame::bot_id, &FrameText::bot_id); }
  std::optional<std::string_view> title() const { return pick(&SseFrame::title, &FrameText::title); }
  // `data` is an object whose "done" is true.
  bool done() const;
  // The string "text" of an object `data`, decoded (no JSON tree is built).
  std::optional<std::string> text() const;
  const std::optional<OrderedJson>& message() const;
  const std::optional<OrderedJson>& data() const;
  // The whole record.
  SseFrame record() const;

 private:
  std::optional<std::string_view> pick(std::optional<std::string> SseFrame::*full,
                                       std::optional<std::string_view> FrameText::*quick) const {
    if (text_) return text_->*quick;
    const auto& v = frame_->*full;
    if (!v) return std::nullopt;
    return std::string_view(*v);
  }

  const SseFrame* frame_ = nullptr;
  const FrameText* text_ = nullptr;
  mutable std::optional<std::optional<OrderedJson>> message_, data_;  // parsed from text_'s
};

class FrameReader {
 public:
  enum class Outcome { Frame, NoFrame, Unsure };

  // Reads `block` into `out` (Frame), finds that it gives no frame
  // (NoFrame: no data line, or empty data), or leaves it to
  // frame_from_block (Unsure).
  Outcome read(std::string_view block, FrameText& out);

  // Slots for an object's members of interest, filled while it is read.
  struct Member {
    enum Kind : unsigned char { Absent, Text, EscapedText, Number, Object, Array, True, False, Null };
    Kind kind = Absent;
    bool compact = false;       // the text as received is the writer's form
    size_t begin = 0, end = 0;  // the value's text in the data text
  };

 private:
  std::string scratch_;                 // joined data lines
  std::vector<std::string_view> keys_;  // keys of the objects being read
};

}  // namespace bv::sse
