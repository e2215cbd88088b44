/*
 * Maps a command name to its row and turns the page's JSON object into the typed arguments that
 * the row's body expects. A caller finds the row by name, has its rules read in order against the
 * object and the context, and gets either a filled Args or a finished refusal text. The table is
 * built once and not changed afterwards. A body fetches values by the key and type of its row, so
 * a change to a row must be matched in that body.
 */
#include "ipc/command_table.h"

#include "ipc/commands.h"
#include "ipc/context.h"

namespace bv::ipc {
namespace {

using T = ArgType;
constexpr bool opt = true;

// The key can stay empty because read_args tests the type before it looks up a key. The place in a
// row decides which refusal wins: fake_thinking_start reports a missing state before a missing
// threadId, while room_messages_ingest reports bad messages before a missing state.
const ArgRule kState{"", T::AppState};
const ArgRule kThinking{"", T::Thinking};

// Reads one argument value by its type; the error is the decoder's message.
Result<Args::Value> read_value(ArgType type, const Json& v, const CommandContext& ctx) {
  // The readers return results of different types; this brings each into the one variant and
  // passes a failure through with its text unchanged.
  auto wrap = [](auto r) -> Result<Args::Value> {
    if (!r) return std::move(r).error();
    return Args::Value(std::move(r).value());
  };
  switch (type) {
    case T::String: return wrap(read_string(v));
    case T::Unsigned: return wrap(read_u64(v));
    case T::Signed64: return wrap(read_i64(v));
    case T::Bool: return wrap(read_bool(v));
    case T::RoomMsgs: return wrap(read_room_msgs(v));
    case T::ConvMsgs: return wrap(read_conv_msgs(v));
    case T::Any: return Args::Value(v);
    case T::Channel: {
      // Null, booleans, fractions and arrays are refused here. What a number, string or object
      // refers to is left to open_channel.
      if (!v.is_number_unsigned() && !v.is_number_integer() && !v.is_string() && !v.is_object())
        return Error(invalid_type(v, "a channel"));
      EventChannel ch = ctx.open_channel ? ctx.open_channel(v) : EventChannel{};
      // With no opener, or when it yields no channel, a callback that does nothing takes its
      // place, so a body can call the channel without testing it.
      if (!ch) ch = [](const OrderedJson&) {};
      return Args::Value(std::move(ch));
    }
    // State steps carry no value and are handled in read_args before this function is called, so
    // they only leave the switch for the closing error.
    case T::AppState:
    case T::Thinking: break;
  }
  return Error("unreadable argument");
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

std::string invalid_object_text(std::string_view command, std::string_view message) {
  return "invalid args for command `" + std::string(command) + "`: " + std::string(message);
}

// For key url of avatar_cache the text is: invalid args `url` for command `avatar_cache`: command
// avatar_cache missing required key url.
std::string missing_key_text(std::string_view key, std::string_view command) {
  return invalid_args_text(key, command,
                           "command " + std::string(command) + " missing required key " + std::string(key));
}

std::string state_missing_text(std::string_view command) {
  return "state not registered for argument `state` of command `" + std::string(command) + "`";
}

Result<Args> read_args(const CommandSpec& desc, const Json& object, const CommandContext& ctx) {
  Args args;
  for (const auto& rule : desc.args) {
    // State steps only check that the state is there and store nothing in args; the body reaches
    // it through the context.
    if (rule.type == T::AppState) {
      if (!ctx.app_state_ready()) return Error(state_missing_text(desc.name));
      continue;
    }
    if (rule.type == T::Thinking) {
      if (!ctx.thinking) return Error(state_missing_text(desc.name));
      continue;
    }
    auto it = object.find(std::string(rule.key));
    const bool absent = it == object.end();
    // A skipped key is not stored, so Args::opt gives nothing for it, whereas get or take would
    // throw. A required key holding null goes on to its reader and is not reported as missing.
    if (rule.optional && (absent || it->is_null())) continue;
    // An argument of any JSON value takes null too; only an absent one is
    // missing.
    if (absent) return Error(missing_key_text(rule.key, desc.name));
    auto v = read_value(rule.type, *it, ctx);
    // The reader's message knows neither key nor command, so both are added here. Returning at
    // once drops the arguments read so far.
    if (!v) return Error(invalid_args_text(rule.key, desc.name, v.error().message()));
    args.set(rule.key, std::move(v).value());
  }
  return args;
}

const std::vector<CommandSpec>& command_table() {
  using M = Mode;
  // A local static is initialised once, on first use, even when several threads arrive together.
  // In rows with two last entries, nullptr leaves body empty and the second fills text_body. The
  // value types must suit the body: limit is Unsigned and is read as uint64_t, while beforeSeq is
  // Signed64 and is read as int64_t.
  static const std::vector<CommandSpec> table = {
      {"stream_status", M::Async, {kState}, cmd::stream_status},
      {"token_set", M::Ordered, {{"token", T::String}, kState}, cmd::token_set},
      {"token_clear", M::Ordered, {kState}, cmd::token_clear},
      {"subscribe", M::Async, {{"onEvent", T::Channel}, kState}, cmd::subscribe},
      {"active_thread_set", M::Ordered, {{"threadId", T::String, opt}, kState}, cmd::active_thread_set},
      {"app_activate", M::Async, {kState}, cmd::app_activate},
      {"download_start",
       M::Async,
       {{"url", T::String},
        {"name", T::String, opt},
        {"size", T::Signed64, opt},
        {"maxBytes", T::Signed64, opt},
        kState},
       cmd::download_start},
      {"download_cancel", M::Async, {{"id", T::String}, kState}, cmd::download_cancel},
      {"download_list", M::Async, {kState}, cmd::download_list},
      {"storage_usage", M::Async, {kState}, cmd::storage_usage},
      {"storage_clear", M::Async, {{"scope", T::String}, kState}, cmd::storage_clear},
      {"search_messages",
       M::Async,
       {{"accountId", T::String}, {"kw", T::String}, {"limit", T::Unsigned, opt}, kState},
       nullptr,
       cmd::search_messages},
      {"room_messages_ingest",
       M::Async,
       {{"roomId", T::String}, {"messages", T::RoomMsgs}, kState},
       cmd::room_messages_ingest},
      {"room_messages_recent",
       M::Async,
       {{"roomId", T::String}, {"limit", T::Unsigned}, kState},
       nullptr,
       cmd::room_messages_recent},
      {"room_messages_before",
       M::Async,
       {{"roomId", T::String}, {"beforeSeq", T::Signed64}, {"limit", T::Unsigned}, kState},
       nullptr,
       cmd::room_messages_before},
      {"conv_messages_ingest", M::Async, {{"messages", T::ConvMsgs}, kState}, cmd::conv_messages_ingest},
      {"conv_messages_recent",
       M::Async,
       {{"conversationId", T::String}, {"limit", T::Unsigned}, kState},
       nullptr,
       cmd::conv_messages_recent},
      {"conv_messages_before",
       M::Async,
       {{"conversationId", T::String}, {"beforeSeq", T::Signed64}, {"limit", T::Unsigned}, kState},
       nullptr,
       cmd::conv_messages_before},
      {"boot_status", M::Async, {kState}, cmd::boot_status},
      {"avatar_cache", M::Async, {{"url", T::String}}, cmd::avatar_cache},
      {"share_stream_start", M::Ordered, {{"token", T::String}, kState}, cmd::share_stream_start},
      {"share_stream_stop", M::Ordered, {kState}, cmd::share_stream_stop},
      {"update_check", M::Async, {{"manual", T::Bool}}, cmd::update_check},
      {"update_install", M::Async, {{"restart", T::Bool}}, cmd::update_install},
      {"log_tail", M::Sync, {{"lines", T::Unsigned}}, cmd::log_tail},
      {"log_append",
       M::Sync,
       {{"level", T::String}, {"module", T::String}, {"message", T::String}, {"fields", T::Any, opt}},
       cmd::log_append},
      {"log_open_dir", M::Sync, {}, cmd::log_open_dir},
      {"fake_thinking_start",
       M::Sync,
       {kThinking, {"threadId", T::String}, {"agentName", T::String, opt}},
       cmd::fake_thinking_start},
      {"fake_thinking_stop", M::Sync, {kThinking, {"threadId", T::String}}, cmd::fake_thinking_stop},
  };
  return table;
}

// A plain scan in table order, so the first of two equal names would win. The pointer leads into
// the static table and stays valid after the call.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& desc : command_table())
    if (desc.name == name) return &desc;
  return nullptr;
}

}  // namespace bv::ipc
