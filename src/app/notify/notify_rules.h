// The notification service's plain rules: ids, texts, previews, approvals.
// Pure functions over values; the service (notify_service.h) applies them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/sse/frame_text.h"

namespace bv::app::notify {

// Longest preview, in characters (Unicode scalar values).
inline constexpr size_t kPreviewChars = 80;
inline constexpr uint32_t kIdMask = 0x42560000u;
inline constexpr const char* kDefaultBody = "你有一条新消息";
inline constexpr const char* kFallbackTitle = "Brivane · 新消息";
inline constexpr const char* kTitleSuffix = " · 新消息";
inline constexpr const char* kApprovalsRoute = "/approvals";
inline constexpr const char* kThreadRoutePrefix = "/messages?thread=";

// FNV-1a 32-bit over the bytes of `text`.
uint32_t fnv1a32(std::string_view text);
// The id of a thread's reply notification.
uint32_t reply_notification_id(std::string_view thread_id);
// The id of an approval request's notification.
uint32_t approval_notification_id(std::string_view approval_id);

// None when absent or blank; else the trimmed text.
std::optional<std::string> non_empty(std::optional<std::string_view> text);
// The first `max_chars` characters of UTF-8 `text` (whole when shorter).
std::string cut_chars(std::string_view text, size_t max_chars);

// Pings, status, typing, thinking and heartbeats: frames that never notify.
bool is_status_frame(const sse::LiveFrame& frame);
// The reply text a frame carries, trimmed, whole; none for status frames and
// for "thinking" placeholders.
std::optional<std::string> preview_of(const sse::LiveFrame& frame);
// The thread a reply frame belongs to: thread_id, else room_id; none when
// the chosen one is missing or empty.
std::optional<std::string> reply_thread_of(const sse::LiveFrame& frame);
// data.done is the JSON value true.
bool is_done(const sse::LiveFrame& frame);

// What an approval request's notification shows.
struct ApprovalNotice {
  uint32_t id = 0;
  std::string title;
  std::string body;
};
// Reads data.approval of an "approval_new" frame; missing or ill-typed
// members take their defaults.
ApprovalNotice approval_notice(const sse::LiveFrame& frame);

// A name from the cached agent list (a JSON array text): the first item
// with a non-blank "name" whose "id" equals `agent_id` or whose "bot_id"
// equals `bot_id` (each only when given and not empty). The name is trimmed.
std::optional<std::string> agent_name_from_cache(std::string_view agents_json,
                                                 const std::optional<std::string>& agent_id,
                                                 const std::optional<std::string>& bot_id);

}  // namespace bv::app::notify
