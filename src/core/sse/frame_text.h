// The live stream's quick reading of a block: what frame_from_block and
// SseFrame::to_json_text would give, read in one pass over the text without
// building a JSON tree. Every value is checked as the JSON parser checks it
// (strict UTF-8, escapes, numbers, nesting) and written in the compact form
// the frame's own writer uses; the `message` and `data` texts are copied
// (white space dropped) rather than parsed and written again.
//
// The reader takes on only what it can answer exactly: a value it does not
// handle itself (a fraction or exponent, an integer out of range, an escape
// in a key or in a field read as text, a duplicate key, an object of very
// many keys, nesting past json::kMaxDepth, text that does not parse) makes it
// answer "unsure", and the caller reads the block the full way. So its
// frames are always those of frame_from_block, byte for byte.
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

// A frame as read from a block.
struct FrameText {
  std::string json;                      // exactly SseFrame::to_json_text()
  std::optional<std::string> thread_id;  // the frame's thread_id as received
  bool done = false;                     // `data` is an object whose "done" is true

  // The full record (the message and data values parsed from their texts).
  SseFrame to_frame() const;
  // Empties every field (the texts keep their buffers).
  void clear();

  // Scalar fields and the compact texts of `seq`, `message` and `data`
  // (empty when absent), for to_frame().
  std::optional<std::string> type, account_id, bot_id, room_id, id, title, avatar;
  std::string seq_text, message_text, data_text;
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
    size_t begin = 0, end = 0;  // the value's compact text in the output buffer
  };

 private:
  std::string scratch_;                 // joined data lines
  std::string canon_;                   // compact text of the whole value
  std::vector<std::string_view> keys_;  // keys of the objects being read
};

}  // namespace bv::sse
