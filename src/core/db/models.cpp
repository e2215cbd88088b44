#include "core/db/models.h"

namespace bv::db {
namespace {
template <class T>
OrderedJson opt(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}
}  // namespace

OrderedJson to_json(const MessageRow& r) {
  OrderedJson j = OrderedJson::object();
  j["id"] = r.id;
  j["account_id"] = r.account_id;
  j["agent_id"] = opt(r.agent_id);
  j["conversation_id"] = r.conversation_id;
  j["thread_id"] = opt(r.thread_id);
  j["room_id"] = opt(r.room_id);
  j["role"] = r.role;
  j["kind"] = r.kind;
  j["content"] = r.content;
  j["extra_json"] = opt(r.extra_json);
  j["seq"] = r.seq;
  j["created_at"] = r.created_at;
  j["state"] = r.state;
  j["origin"] = r.origin;
  j["revoked"] = r.revoked;
  j["deleted_at"] = opt(r.deleted_at);
  return j;
}

OrderedJson to_json(const SearchHit& h) {
  OrderedJson j = OrderedJson::object();
  j["message_id"] = h.message_id;
  j["account_id"] = h.account_id;
  j["conversation_id"] = h.conversation_id;
  j["content"] = h.content;
  j["seq"] = h.seq;
  j["created_at"] = h.created_at;
  return j;
}

int64_t created_at_ms(int64_t t) { return t >= 1 && t <= 999'999'999'999 ? t * 1000 : t; }

MessageRow received_message_row(std::string id, std::string account_id, std::string conversation_id,
                                int64_t created_at) {
  MessageRow row;
  row.id = std::move(id);
  row.account_id = std::move(account_id);
  row.conversation_id = std::move(conversation_id);
  row.created_at = created_at_ms(created_at);
  row.state = 1;
  row.origin = 0;
  row.revoked = 0;
  return row;
}

}  // namespace bv::db
