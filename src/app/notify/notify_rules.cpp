/*
 * Turns live frames into the ids and texts of notifications. For replies, preview_of drops status
 * frames and placeholders, reply_thread_of picks the thread, and reply_notification_id turns a
 * thread into an id; approval_notice builds the whole notice for an approval. Nothing here keeps
 * state, so the same thread or approval gets the same id each time.
 */
#include "app/notify/notify_rules.h"

#include "core/json/json.h"
#include "core/sync/agent_names.h"
#include "core/text/text.h"

namespace bv::app::notify {
namespace {

// The result points into `obj` and must not outlive it.
const OrderedJson* member(const std::optional<OrderedJson>& obj, const char* key) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

// A value of another type, such as null or a number, counts as missing.
std::string string_or(const OrderedJson& obj, const char* key, std::string fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

}  // namespace

uint32_t fnv1a32(std::string_view text) {
  uint32_t h = 2166136261u;
  // Read as unsigned char, since a negative char would set the upper bits of `h`. The product
  // wraps modulo 2^32, as the hash requires.
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

uint32_t reply_notification_id(std::string_view thread_id) { return fnv1a32(thread_id) ^ kIdMask; }

uint32_t approval_notification_id(std::string_view approval_id) {
  // The prefix keeps approvals apart from threads: approval "42" hashes "approval-42", thread "42"
  // hashes just "42".
  return fnv1a32("approval-" + std::string(approval_id)) ^ kIdMask;
}

std::optional<std::string> non_empty(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto t = text::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Counts code points, not bytes, so a valid character is never split: "审批请求" cut to 2 gives "审批",
// six bytes. Shorter text comes back whole.
std::string cut_chars(std::string_view text, size_t max_chars) {
  size_t i = 0;
  for (size_t n = 0; n < max_chars && i < text.size(); ++n) {
    char32_t cp;
    const size_t len = text::decode_at(text, i, cp);
    i += len ? len : 1;  // an invalid byte counts as one character
  }
  return std::string(text.substr(0, i));
}

bool is_status_frame(const sse::LiveFrame& frame) {
  const std::string type = text::ascii_lower(text::trim(frame.type().value_or("")));
  return type == "ping" || type == "status" || type == "typing" || type == "thinking" || type == "heartbeat" ||
         type == "agent_status";
}

std::optional<std::string> preview_of(const sse::LiveFrame& frame) {
  if (is_status_frame(frame)) return std::nullopt;
  const auto raw = frame.text();
  if (!raw) return std::nullopt;
  const std::string_view trimmed = text::trim(*raw);
  if (trimmed.empty()) return std::nullopt;
  // The placeholders are told by their first bytes: only those are lowered.
  const std::string lower = text::ascii_lower(trimmed.substr(0, 16));
  // Sixteen bytes are enough, as the longest placeholder takes eleven. The first two must match
  // the whole text, so "Thinking about it" is kept; the last two are prefixes, so "Thinking… wait"
  // is dropped.
  if (lower == "thinking" || lower == "thinking..." || lower.starts_with("thinking\u2026") ||
      lower.starts_with("思考中"))
    return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> reply_thread_of(const sse::LiveFrame& frame) {
  // A thread id that is present but empty still wins over the room id, and the result is then
  // nothing.
  const auto chosen = frame.thread_id() ? frame.thread_id() : frame.room_id();
  if (!chosen || chosen->empty()) return std::nullopt;
  return std::string(*chosen);
}

bool is_done(const sse::LiveFrame& frame) { return frame.done(); }

ApprovalNotice approval_notice(const sse::LiveFrame& frame) {
  std::string id, agent = "智能体", action, preview;
  const auto* approval = member(frame.data(), "approval");
  if (approval && approval->is_object()) {
    id = string_or(*approval, "id", "");
    agent = string_or(*approval, "agent_name", agent);
    action = string_or(*approval, "action", "");
    preview = string_or(*approval, "payload_preview", "");
  }
  // Without an approval object the id comes from "approval-" alone, so such notices share one id.
  ApprovalNotice n;
  n.id = approval_notification_id(id);
  n.title = "审批请求 · " + action;
  // The preview takes the place of the action when there is one: action "run" with preview "run
  // tests" gives "智能体 请求执行 run tests" for an unnamed agent.
  n.body = agent + " 请求执行 " + (preview.empty() ? action : preview);
  return n;
}

std::optional<std::string> agent_name_from_cache(std::string_view agents_json,
                                                 const std::optional<std::string>& agent_id,
                                                 const std::optional<std::string>& bot_id) {
  // Text that does not parse yields no name, not an error.
  auto agents = json::parse_ordered(agents_json);
  if (!agents) return std::nullopt;
  return sync::agent_name(*agents, agent_id, bot_id);
}

}  // namespace bv::app::notify
