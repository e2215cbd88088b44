// Message-cache reads, ingest and search. All of them read or write only
// the signed-in account's rows (search: the account it names), copying the
// account at the start of the call and never holding the engine's lock
// across a store call. A store failure answers its outermost message.
#include <algorithm>
#include <limits>
#include <unordered_map>

#include "core/db/db.h"
#include "core/text/text.h"
#include "download/download_manager.h"
#include "ipc/commands.h"
#include "ipc/room_extra.h"

namespace bv::ipc::cmd {
namespace {

constexpr uint64_t kPageCap = 200;
constexpr uint64_t kDefaultSearchLimit = 50;

// The signed-in account, or none (also for an empty account id).
std::optional<std::string> signed_in(const CommandContext& ctx) {
  auto account = ctx.stream->current_account();
  if (!account || account->empty()) return std::nullopt;
  return account;
}

int64_t capped(uint64_t limit) { return static_cast<int64_t>(std::min(limit, kPageCap)); }

Result<std::string> recent(CommandContext& ctx, const std::string& conversation_id, uint64_t limit) {
  auto account = signed_in(ctx);
  if (!account || conversation_id.empty()) return std::string("[]");
  auto rows = ctx.db->recent_messages(*account, conversation_id, capped(limit));
  if (!rows) return Error(rows.error().message());
  return db::message_rows_json(*rows);
}

Result<std::string> before(CommandContext& ctx, const std::string& conversation_id, int64_t before_seq,
                           uint64_t limit) {
  auto account = signed_in(ctx);
  if (!account || conversation_id.empty()) return std::string("[]");
  auto rows = ctx.db->messages_before(*account, conversation_id, before_seq, capped(limit));
  if (!rows) return Error(rows.error().message());
  return db::message_rows_json(*rows);
}

// Writes the rows, wakes the download scheduler and answers the count.
Result<OrderedJson> write_rows(CommandContext& ctx, std::vector<db::MessageRow> rows) {
  if (rows.empty()) return OrderedJson(0);
  auto written = ctx.db->upsert_messages(std::move(rows));
  if (!written) return Error(written.error().message());
  ctx.downloads->notify();
  return OrderedJson(*written);
}

}  // namespace

Result<std::string> room_messages_recent(CommandContext& ctx, Args& args) {
  return recent(ctx, args.get<std::string>("roomId"), args.get<uint64_t>("limit"));
}

Result<std::string> conv_messages_recent(CommandContext& ctx, Args& args) {
  return recent(ctx, args.get<std::string>("conversationId"), args.get<uint64_t>("limit"));
}

Result<std::string> room_messages_before(CommandContext& ctx, Args& args) {
  return before(ctx, args.get<std::string>("roomId"), args.get<int64_t>("beforeSeq"), args.get<uint64_t>("limit"));
}

Result<std::string> conv_messages_before(CommandContext& ctx, Args& args) {
  return before(ctx, args.get<std::string>("conversationId"), args.get<int64_t>("beforeSeq"),
                args.get<uint64_t>("limit"));
}

Result<OrderedJson> boot_status(CommandContext& ctx, Args&) {
  int64_t count = 0;
  if (auto account = signed_in(ctx)) {
    auto n = ctx.db->count_messages(*account);
    if (!n) return Error(n.error().message());
    count = *n;
  }
  OrderedJson out = OrderedJson::object();
  out["has_data"] = count > 0;
  out["message_count"] = count;
  return out;
}

Result<OrderedJson> room_messages_ingest(CommandContext& ctx, Args& args) {
  const std::string room_id = args.get<std::string>("roomId");
  auto messages = args.take<std::vector<RoomMsgDto>>("messages");
  auto account = signed_in(ctx);
  if (!account || room_id.empty() || messages.empty()) return OrderedJson(0);

  const std::string thread_id = "room:" + room_id;
  std::vector<db::MessageRow> rows;
  rows.reserve(messages.size());
  for (const auto& m : messages) {
    if (m.id.empty()) continue;
    db::MessageRow row = db::received_message_row(m.id, *account, room_id, m.created_at);
    row.agent_id = m.sender_agent_id;
    row.thread_id = thread_id;
    row.room_id = room_id;
    row.role = m.sender_type;
    row.kind = m.kind.empty() ? "text" : m.kind;
    row.content = m.content;
    row.extra_json = room_msg_extra_json(m);
    row.seq = m.seq;
    // A recalled message stays marked in the local copy, so it cannot come
    // back as plain text when the room is opened from the store.
    row.revoked = m.recalled ? 1 : 0;
    rows.push_back(std::move(row));
  }
  return write_rows(ctx, std::move(rows));
}

Result<OrderedJson> conv_messages_ingest(CommandContext& ctx, Args& args) {
  auto messages = args.take<std::vector<ConvMsgDto>>("messages");
  auto account = signed_in(ctx);
  if (!account || messages.empty()) return OrderedJson(0);

  // The last seq given out per conversation, seeded once per call from the
  // stored maximum (0 when that read fails).
  std::unordered_map<std::string, int64_t> counter;
  std::vector<db::MessageRow> rows;
  rows.reserve(messages.size());
  for (auto& m : messages) {
    if (m.id.empty() || m.conversation_id.empty()) continue;
    int64_t seq;
    if (m.seq && *m.seq >= 1) {
      seq = *m.seq;
    } else if (auto stored = ctx.db->message_seq(m.id); stored && *stored && **stored >= 1) {
      // A message already stored keeps its place in its conversation.
      seq = **stored;
    } else {
      auto it = counter.find(m.conversation_id);
      if (it == counter.end()) {
        auto max = ctx.db->max_seq_in_conv(*account, m.conversation_id);
        it = counter.emplace(m.conversation_id, max ? *max : 0).first;
      }
      // Saturates at the largest seq rather than wrapping to a negative one.
      if (it->second < std::numeric_limits<int64_t>::max()) ++it->second;
      seq = it->second;
    }
    db::MessageRow row = db::received_message_row(m.id, *account, m.conversation_id, m.created_at);
    row.agent_id = m.agent_id;
    row.thread_id = m.thread_id;
    row.role = m.role;
    std::string_view kind = m.kind ? text::trim(*m.kind) : std::string_view();
    row.kind = kind.empty() ? "text" : std::string(kind);
    row.content = std::move(m.content);
    row.extra_json = std::move(m.extra_json);
    row.seq = seq;
    rows.push_back(std::move(row));
  }
  return write_rows(ctx, std::move(rows));
}

Result<std::string> search_messages(CommandContext& ctx, Args& args) {
  // The store binds the limit as a signed 64-bit value and clamps a larger
  // one rather than letting it wrap.
  uint64_t limit = args.opt<uint64_t>("limit").value_or(kDefaultSearchLimit);
  auto hits = ctx.db->search(args.get<std::string>("accountId"), args.get<std::string>("kw"), limit);
  if (!hits) return Error(hits.error().message());
  return db::search_hits_json(*hits);
}

}  // namespace bv::ipc::cmd
