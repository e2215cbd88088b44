// The live stream's records: the normalised frame and the ports through
// which the stream reaches the notification service and the tray.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bv {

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
  std::optional<nlohmann::ordered_json> message;
  std::optional<nlohmann::ordered_json> data;
};

// One conversation found by a catch-up pass, for the notification service.
struct SyncNoticeItem {
  std::string thread_id;
  std::string title;
  std::string preview;
};

// What the stream hands to the notification service.
class FrameNotifier {
 public:
  virtual ~FrameNotifier() = default;
  virtual void on_live_frame(const SseFrame& frame) = 0;
  virtual void on_sync_batch(const std::vector<SyncNoticeItem>& items) = 0;
};

// The tray's pending-approvals count, set from the badge counts.
class PendingCount {
 public:
  virtual ~PendingCount() = default;
  virtual void update_pending(int64_t count) = 0;
};

}  // namespace bv
