// The live stream's records: the engine's state and its page form, the
// engine's commands, the normalised frame, the value sent on the subscribed
// page channel, and the ports through which the stream reaches the
// notification service and the tray.
//
// JSON forms: compact, keys in field order, absent fields left out (never
// written as null). `message` and `data` of a frame pass through unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json/json.h"

namespace bv::sse {

// ---- engine state

struct StreamIdle {
  bool operator==(const StreamIdle&) const = default;
};
struct StreamConnecting {
  bool operator==(const StreamConnecting&) const = default;
};
struct StreamLive {
  int64_t since = 0;  // ms since the Unix epoch
  bool operator==(const StreamLive&) const = default;
};
struct StreamBackoff {
  uint32_t attempt = 1;  // 1..5
  int64_t next_at = 0;   // no attempt before this (ms since the Unix epoch)
  bool operator==(const StreamBackoff&) const = default;
};
struct StreamAuthFailed {
  bool operator==(const StreamAuthFailed&) const = default;
};

using StreamState = std::variant<StreamIdle, StreamConnecting, StreamLive, StreamBackoff, StreamAuthFailed>;

// The log form of a state: "Idle", "Live { since: 5 }",
// "Backoff { attempt: 2, next_at: 9 }".
std::string describe_state(const StreamState& state);

// The state as the page sees it.
struct StreamStatusDto {
  std::string state;
  std::optional<int64_t> since;
  std::optional<uint32_t> attempt;
  std::optional<int64_t> next_at;

  static StreamStatusDto from_state(const StreamState& state);
  OrderedJson to_json() const;
  std::string to_json_text() const;
  bool operator==(const StreamStatusDto&) const = default;
};

// ---- engine commands (no JSON form)

struct SseSetToken {
  std::string token;  // exactly as the page gave it
};
struct SseClearToken {};
struct SseReconnect {};
using SseCmd = std::variant<SseSetToken, SseClearToken, SseReconnect>;

// ---- live frame

// One normalised live frame. Absent fields are left out of its JSON form.
struct SseFrame {
  std::optional<std::string> type;
  std::optional<std::string> account_id;
  std::optional<std::string> thread_id;
  std::optional<std::string> bot_id;
  std::optional<std::string> room_id;
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> avatar;
  std::optional<int64_t> seq;
  std::optional<OrderedJson> message;
  std::optional<OrderedJson> data;

  OrderedJson to_json() const;
  std::string to_json_text() const;

  // Reads a JSON object as a frame: a missing key or null gives an absent
  // field, unknown keys are ignored, a value of the wrong kind fails the whole
  // record (`seq` must be an integer that fits in signed 64 bits).
  static Result<SseFrame> from_json(const OrderedJson& value);
};

// ---- subscribed page channel

struct CoreEvent {
  enum class Kind { Frame, StreamState };
  Kind kind = Kind::Frame;
  SseFrame frame;          // Kind::Frame
  StreamStatusDto status;  // Kind::StreamState

  static CoreEvent of_frame(SseFrame f);
  static CoreEvent of_state(StreamStatusDto s);
  // {"kind":"Frame","payload":{...}} or {"kind":"StreamState","payload":{...}}
  OrderedJson to_json() const;
  std::string to_json_text() const;
};

// The page-side channel a `subscribe` command hands the engine. Called from
// the engine's threads; it must not block for long. Failures are the
// channel's own business (the engine ignores them).
using CoreEventChannel = std::function<void(const CoreEvent&)>;

// Compact JSON text of a value, invalid UTF-8 replaced.
std::string compact(const OrderedJson& value);

// ---- ports to the notification service and the tray

// One conversation found by a catch-up pass, for the notification service.
struct SyncNoticeItem {
  std::string thread_id;
  std::string title;
  std::string preview;
};

class LiveFrame;  // core/sse/frame_text.h

// What the stream hands to the notification service. A live frame is
// valid only during the call; reading its `message` or `data` parses them.
class FrameNotifier {
 public:
  virtual ~FrameNotifier() = default;
  virtual void on_live_frame(const LiveFrame& frame) = 0;
  virtual void on_sync_batch(const std::vector<SyncNoticeItem>& items) = 0;
};

// The tray's pending-approvals count, set from the badge counts.
class PendingCount {
 public:
  virtual ~PendingCount() = default;
  virtual void update_pending(int64_t count) = 0;
};

}  // namespace bv::sse
