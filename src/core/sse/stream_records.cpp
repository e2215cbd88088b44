/*
 * Turns the live stream's records into text and JSON, and reads a frame back from JSON. An engine
 * state becomes either a log string or a StreamStatusDto, and a CoreEvent wraps that status or a
 * frame under a kind tag, so its JSON is built from the JSON of whichever payload the kind
 * selects. The to_json_text methods all end in compact. The functions keep no state between calls.
 */
#include "core/sse/stream_records.h"

namespace bv::sse {

// The replace handler substitutes invalid UTF-8 in strings; the library's default handler would
// make dump throw instead.
std::string compact(const OrderedJson& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string describe_state(const StreamState& state) {
  // std::visit needs an overload for each alternative, so a state added to StreamState stops this
  // from compiling until it has a log form.
  struct Visitor {
    std::string operator()(const StreamIdle&) const { return "Idle"; }
    std::string operator()(const StreamConnecting&) const { return "Connecting"; }
    std::string operator()(const StreamLive& s) const { return "Live { since: " + std::to_string(s.since) + " }"; }
    std::string operator()(const StreamBackoff& s) const {
      return "Backoff { attempt: " + std::to_string(s.attempt) + ", next_at: " + std::to_string(s.next_at) + " }";
    }
    std::string operator()(const StreamAuthFailed&) const { return "AuthFailed"; }
  };
  return std::visit(Visitor{}, state);
}

StreamStatusDto StreamStatusDto::from_state(const StreamState& state) {
  StreamStatusDto dto;
  if (std::holds_alternative<StreamIdle>(state)) {
    dto.state = "idle";
  } else if (std::holds_alternative<StreamConnecting>(state)) {
    dto.state = "connecting";
  } else if (auto* live = std::get_if<StreamLive>(&state)) {
    dto.state = "live";
    dto.since = live->since;
  } else if (auto* b = std::get_if<StreamBackoff>(&state)) {
    dto.state = "backoff";
    dto.attempt = b->attempt;
    dto.next_at = b->next_at;
  } else {
    // StreamAuthFailed arrives here by elimination. A state added to the variant would land here
    // too unless it gets a branch of its own, and the compiler would not say so.
    dto.state = "auth_failed";
  }
  return dto;
}

OrderedJson StreamStatusDto::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["state"] = state;
  // Presence is tested, not the value, so a since of 0 is still written.
  if (since) j["since"] = *since;
  if (attempt) j["attempt"] = *attempt;
  if (next_at) j["next_at"] = *next_at;
  return j;
}

std::string StreamStatusDto::to_json_text() const { return compact(to_json()); }

OrderedJson SseFrame::to_json() const {
  OrderedJson j = OrderedJson::object();
  auto put = [&](const char* key, const std::optional<std::string>& v) {
    if (v) j[key] = *v;
  };
  put("type", type);
  put("account_id", account_id);
  put("thread_id", thread_id);
  put("bot_id", bot_id);
  put("room_id", room_id);
  put("id", id);
  put("title", title);
  put("avatar", avatar);
  if (seq) j["seq"] = *seq;
  if (message) j["message"] = *message;
  if (data) j["data"] = *data;
  return j;
}

std::string SseFrame::to_json_text() const { return compact(to_json()); }

Result<SseFrame> SseFrame::from_json(const OrderedJson& value) {
  if (!value.is_object()) return Error("frame is not a JSON object");
  SseFrame f;
  // Leaves the slot empty for a missing key or null and returns an error for a non-string. The
  // loop below stops at the first error, so no partly filled frame is returned.
  auto text = [&](const char* key, std::optional<std::string>& out) -> Status {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) return {};
    if (!it->is_string()) return Error(std::string("frame field ") + key + " is not a string");
    out = it->get<std::string>();
    return {};
  };
  for (auto [key, slot] : {std::pair{"type", &f.type},
                           {"account_id", &f.account_id},
                           {"thread_id", &f.thread_id},
                           {"bot_id", &f.bot_id},
                           {"room_id", &f.room_id},
                           {"id", &f.id},
                           {"title", &f.title},
                           {"avatar", &f.avatar}}) {
    if (auto st = text(key, *slot); !st) return std::move(st).error();
  }
  if (auto it = value.find("seq"); it != value.end() && !it->is_null()) {
    // The library reports unsigned numbers as integers too, so this branch takes signed storage
    // alone and needs no range check. Unsigned ones are checked below: 9223372036854775807 is
    // accepted, 9223372036854775808 is refused.
    if (it->is_number_integer() && !it->is_number_unsigned()) {
      f.seq = it->get<int64_t>();
    } else if (it->is_number_unsigned()) {
      uint64_t u = it->get<uint64_t>();
      if (u > static_cast<uint64_t>(INT64_MAX)) return Error("frame field seq is out of range");
      f.seq = static_cast<int64_t>(u);
    } else {
      return Error("frame field seq is not an integer");
    }
  }
  if (auto it = value.find("message"); it != value.end() && !it->is_null()) f.message = *it;
  if (auto it = value.find("data"); it != value.end() && !it->is_null()) f.data = *it;
  return f;
}

CoreEvent CoreEvent::of_frame(SseFrame f) {
  CoreEvent e;
  // Here frame is filled and status keeps its defaults; kind tells a reader which of the two
  // counts.
  e.kind = Kind::Frame;
  e.frame = std::move(f);
  return e;
}

CoreEvent CoreEvent::of_state(StreamStatusDto s) {
  CoreEvent e;
  e.kind = Kind::StreamState;
  e.status = std::move(s);
  return e;
}

OrderedJson CoreEvent::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["kind"] = kind == Kind::Frame ? "Frame" : "StreamState";
  j["payload"] = kind == Kind::Frame ? frame.to_json() : status.to_json();
  return j;
}

std::string CoreEvent::to_json_text() const { return compact(to_json()); }

}  // namespace bv::sse
