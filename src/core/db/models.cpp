/*
 * Turns stored rows and search hits into JSON along two paths: as OrderedJson values, or as text
 * appended to one string without building values. Both paths must give the same output, so a field
 * added, renamed or reordered in one has to change in the other too. The remaining functions shape
 * incoming data, bringing times to milliseconds and starting a received row from its keys. The
 * functions share no state.
 */
#include "core/db/models.h"

#include <charconv>

#include "core/json/json.h"
#include "core/text/text.h"

namespace bv::db {
namespace {
template <class T>
OrderedJson opt(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// A JSON string as json::dump writes it: quote, backslash and the control
// characters escaped (\b \t \n \f \r, the others as \u00xx), the rest as it
// stands. Text that is not valid UTF-8 goes through json::dump, which
// repairs it.
void append_string(std::string& out, const std::string& s) {
  if (!text::valid_utf8(s)) {
    out += json::dump(OrderedJson(s));
    return;
  }
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied, none of them escaped
  for (size_t i = 0; i < s.size(); ++i) {
    // Unsigned, because where char is signed the bytes of a multi-byte UTF-8 character are
    // negative and would pass for control characters below 0x20.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the whole run before the escape. For a"b the quote at i = 1 copies a, run becomes 2,
    // and the append after the loop copies b.
    out.append(s, run, i - run);
    run = i + 1;
    json::append_escape(out, c);
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

// An absent value becomes the bare word null, while an empty string becomes a pair of quotes.
void append_string(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    append_string(out, *s);
  } else {
    out += "null";
  }
}

void append_int(std::string& out, int64_t v) {
  // The longest value, -9223372036854775808, has 20 characters, so to_chars cannot run out of
  // room; it writes no terminator, hence the end pointer.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void append_int(std::string& out, const std::optional<int64_t>& v) {
  if (v) {
    append_int(out, *v);
  } else {
    out += "null";
  }
}

void append_row(std::string& out, const MessageRow& r) {
  out += "{\"id\":";
  append_string(out, r.id);
  out += ",\"account_id\":";
  append_string(out, r.account_id);
  out += ",\"agent_id\":";
  append_string(out, r.agent_id);
  out += ",\"conversation_id\":";
  append_string(out, r.conversation_id);
  out += ",\"thread_id\":";
  append_string(out, r.thread_id);
  out += ",\"room_id\":";
  append_string(out, r.room_id);
  out += ",\"role\":";
  append_int(out, r.role);
  out += ",\"kind\":";
  append_string(out, r.kind);
  out += ",\"content\":";
  append_string(out, r.content);
  out += ",\"extra_json\":";
  // Goes out as a JSON string, not as a nested value, so the quotes inside it are escaped.
  append_string(out, r.extra_json);
  out += ",\"seq\":";
  append_int(out, r.seq);
  out += ",\"created_at\":";
  append_int(out, r.created_at);
  out += ",\"state\":";
  append_int(out, r.state);
  out += ",\"origin\":";
  append_int(out, r.origin);
  out += ",\"revoked\":";
  append_int(out, r.revoked);
  out += ",\"deleted_at\":";
  append_int(out, r.deleted_at);
  out += '}';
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

std::string search_hits_json(const std::vector<SearchHit>& hits) {
  std::string out = "[";
  for (const auto& h : hits) {
    // Only the opening bracket precedes the first element, so size 1 means no comma; an empty list
    // gives [].
    if (out.size() > 1) out += ',';
    out += "{\"message_id\":";
    append_string(out, h.message_id);
    out += ",\"account_id\":";
    append_string(out, h.account_id);
    out += ",\"conversation_id\":";
    append_string(out, h.conversation_id);
    out += ",\"content\":";
    append_string(out, h.content);
    out += ",\"seq\":";
    append_int(out, h.seq);
    out += ",\"created_at\":";
    append_int(out, h.created_at);
    out += '}';
  }
  out += ']';
  return out;
}

std::string message_rows_json(const std::vector<MessageRow>& rows) {
  std::string out = "[";
  for (const auto& r : rows) {
    if (out.size() > 1) out += ',';
    append_row(out, r);
  }
  out += ']';
  return out;
}

// 1,700,000,000 becomes 1,700,000,000,000, while 0, negatives and 1,000,000,000,000 stay as they
// are. Convert a time only once: 5 becomes 5000, which a second call would multiply again.
int64_t created_at_ms(int64_t t) { return t >= 1 && t <= 999'999'999'999 ? t * 1000 : t; }

MessageRow received_message_row(std::string id, std::string account_id, std::string conversation_id,
                                int64_t created_at) {
  // Fields not set here keep the struct's defaults, such as seq 0 and kind "text".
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
