/*
 * Builds message records from JSON through per-type field tables, each row pairing a key with the
 * function that stores its value. read_record walks a table for one value, in object form by key
 * or in array form by position, and the list readers apply it to each element. The first refusal
 * ends the reading and becomes the answer, so a caller gets either a complete result or one error
 * text. The tables are built on first use and only read afterwards.
 */
#include "ipc/records.h"

#include <functional>

namespace bv::ipc {
namespace {

// How a field behaves when its key is missing (object form).
enum class Presence { Required, Defaulted, Optional };

// One row of a field table. Its position matters as well as its key, because the array form
// matches elements to rows by index.
template <class T>
struct Field {
  const char* key;
  // Only Required is acted on in read_record. Defaulted and Optional differ through their read
  // functions: a null "seq" in a room message is refused with "invalid type: null, expected i64",
  // while a null "sender_name" counts as absent.
  Presence presence;
  std::function<Status(T&, const Json&)> read;
};

// Stores a successful read in the field; on failure the field keeps its former value and the error
// is handed on.
template <class V>
Status assign(Result<V> r, V& out) {
  if (!r) return std::move(r).error();
  out = std::move(r).value();
  return {};
}

// Optional text: null is absent.
Status read_opt_text(std::optional<std::string>& out, const Json& v) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  auto r = read_string(v);
  if (!r) return std::move(r).error();
  out = std::move(r).value();
  return {};
}

// A value that is neither an object nor an array is refused as a whole, for example "invalid type:
// integer `5`, expected struct ConvMsgDto".
template <class T>
Result<T> read_record(const Json& v, const std::vector<Field<T>>& fields, const std::string& name) {
  const std::string expected = "struct " + name;
  T out{};
  if (v.is_object()) {
    // nlohmann keeps object members in ascending byte order of their keys,
    // which is the order in which they are read (a duplicated key arrives
    // once, with its last value).
    std::vector<bool> seen(fields.size(), false);
    // Keys that match no row are ignored. As members come in key order, {"id":5,"content":7} is
    // refused for content, not for id.
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (it.key() != fields[i].key) continue;
        if (auto st = fields[i].read(out, it.value()); !st) return std::move(st).error();
        seen[i] = true;
        break;
      }
    }
    // Runs after all present members were read, so a value of the wrong type is reported ahead of
    // a missing key. Among missing keys, table order decides.
    for (size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && fields[i].presence == Presence::Required)
        return Error(std::string("missing field `") + fields[i].key + "`");
    return out;
  }
  if (v.is_array()) {
    const size_t n = fields.size();
    const size_t given = v.size();
    // Elements are read before the length is judged, so a wrong type in an early element wins over
    // a wrong count.
    for (size_t i = 0; i < std::min(n, given); ++i)
      if (auto st = fields[i].read(out, v[i]); !st) return std::move(st).error();
    // The array form has no defaults: each row needs an element, with null standing for an absent
    // optional one. Three valid elements for a conversation message give "invalid length 3,
    // expected struct ConvMsgDto with 10 elements".
    if (given < n)
      return Error("invalid length " + std::to_string(given) + ", expected " + expected + " with " + std::to_string(n) +
                   " elements");
    if (given > n) return Error("invalid length " + std::to_string(given) + ", expected fewer elements in array");
    return out;
  }
  return Error(invalid_type(v, expected));
}

// Reordering or inserting rows changes the meaning of the array form, where element 0 is id,
// element 1 is seq and so on.
const std::vector<Field<RoomMsgDto>>& room_fields() {
  using P = Presence;
  static const std::vector<Field<RoomMsgDto>> f = {
      {"id", P::Required, [](RoomMsgDto& m, const Json& v) { return assign(read_string(v), m.id); }},
      {"seq", P::Defaulted, [](RoomMsgDto& m, const Json& v) { return assign(read_i64(v), m.seq); }},
      {"sender_type", P::Defaulted, [](RoomMsgDto& m, const Json& v) { return assign(read_i32(v), m.sender_type); }},
      {"sender_account_id", P::Optional,
       [](RoomMsgDto& m, const Json& v) { return read_opt_text(m.sender_account_id, v); }},
      {"sender_agent_id", P::Optional,
       [](RoomMsgDto& m, const Json& v) { return read_opt_text(m.sender_agent_id, v); }},
      {"sender_name", P::Optional, [](RoomMsgDto& m, const Json& v) { return read_opt_text(m.sender_name, v); }},
      {"sender_avatar", P::Optional, [](RoomMsgDto& m, const Json& v) { return read_opt_text(m.sender_avatar, v); }},
      {"kind", P::Defaulted, [](RoomMsgDto& m, const Json& v) { return assign(read_string(v), m.kind); }},
      {"content", P::Defaulted, [](RoomMsgDto& m, const Json& v) { return assign(read_string(v), m.content); }},
      {"created_at", P::Defaulted, [](RoomMsgDto& m, const Json& v) { return assign(read_i64(v), m.created_at); }},
      {"files", P::Optional,
       [](RoomMsgDto& m, const Json& v) -> Status {
         if (v.is_null()) {
           m.files.reset();
           return {};
         }
         if (!v.is_array()) return Error(invalid_type(v, kWantSequence));
         // The elements are copied as raw JSON without checking their shape.
         m.files = std::vector<Json>(v.begin(), v.end());
         return {};
       }},
      {"extra", P::Optional,
       [](RoomMsgDto& m, const Json& v) -> Status {
         // Any JSON kind other than null is accepted and kept unchanged.
         if (v.is_null()) m.extra.reset();
         else m.extra = v;
         return {};
       }},
  };
  return f;
}

const std::vector<Field<ConvMsgDto>>& conv_fields() {
  using P = Presence;
  static const std::vector<Field<ConvMsgDto>> f = {
      {"id", P::Required, [](ConvMsgDto& m, const Json& v) { return assign(read_string(v), m.id); }},
      {"agent_id", P::Optional, [](ConvMsgDto& m, const Json& v) { return read_opt_text(m.agent_id, v); }},
      {"conversation_id", P::Required,
       [](ConvMsgDto& m, const Json& v) { return assign(read_string(v), m.conversation_id); }},
      {"thread_id", P::Optional, [](ConvMsgDto& m, const Json& v) { return read_opt_text(m.thread_id, v); }},
      {"role", P::Required, [](ConvMsgDto& m, const Json& v) { return assign(read_i32(v), m.role); }},
      {"kind", P::Optional, [](ConvMsgDto& m, const Json& v) { return read_opt_text(m.kind, v); }},
      {"content", P::Required, [](ConvMsgDto& m, const Json& v) { return assign(read_string(v), m.content); }},
      {"extra_json", P::Optional, [](ConvMsgDto& m, const Json& v) { return read_opt_text(m.extra_json, v); }},
      {"seq", P::Optional,
       [](ConvMsgDto& m, const Json& v) -> Status {
         // Unlike the room message's seq, null is allowed here and leaves the field empty;
         // conv_messages_ingest then finds a number itself.
         if (v.is_null()) {
           m.seq.reset();
           return {};
         }
         auto r = read_i64(v);
         if (!r) return std::move(r).error();
         m.seq = *r;
         return {};
       }},
      {"created_at", P::Required, [](ConvMsgDto& m, const Json& v) { return assign(read_i64(v), m.created_at); }},
  };
  return f;
}

// One bad element refuses the whole list, and the text does not say which element it was.
template <class T>
Result<std::vector<T>> read_list(const Json& v, Result<T> (*one)(const Json&)) {
  if (!v.is_array()) return Error(invalid_type(v, kWantSequence));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto r = one(e);
    if (!r) return std::move(r).error();
    out.push_back(std::move(r).value());
  }
  return out;
}

}  // namespace

std::string default_room_kind() { return "text"; }

Result<RoomMsgDto> read_room_msg(const Json& v) {
  auto r = read_record(v, room_fields(), "RoomMsgDto");
  if (r && v.is_object()) {
    // "status" is read outside the table, so it adds no position to the array form and cannot
    // cause a refusal. Only the integer 2 marks the message as recalled; "2" as a string or 2.0
    // does not.
    auto it = v.find("status");
    r->recalled = it != v.end() && it->is_number_integer() && it->get<int64_t>() == 2;
  }
  return r;
}
Result<ConvMsgDto> read_conv_msg(const Json& v) { return read_record(v, conv_fields(), "ConvMsgDto"); }

Result<std::vector<RoomMsgDto>> read_room_msgs(const Json& v) { return read_list<RoomMsgDto>(v, &read_room_msg); }
Result<std::vector<ConvMsgDto>> read_conv_msgs(const Json& v) { return read_list<ConvMsgDto>(v, &read_conv_msg); }

}  // namespace bv::ipc
