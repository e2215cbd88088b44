// Window, thinking, token, stream and shared-agent commands: each hands its
// arguments to one service and answers null (or the stream's status).
#include "core/text/text.h"
#include "ipc/commands.h"

namespace bv::ipc::cmd {

// An absent threadId arrives as an empty optional, so a call without one is passed on rather than
// refused. This command shares the ordered lane, so the last call made is the last one applied.
Result<OrderedJson> active_thread_set(CommandContext& ctx, Args& args) {
  ctx.notify->set_active_thread(args.opt<std::string>("threadId"));
  return OrderedJson(nullptr);
}

Result<OrderedJson> app_activate(CommandContext& ctx, Args&) {
  // The window comes first: when it cannot be ensured, its error is the answer and the visibility
  // is not refreshed.
  if (auto st = ctx.window->ensure_main_window(); !st) return Error(st.error().message());
  ctx.notify->refresh_window_visible();
  return OrderedJson(nullptr);
}

Result<OrderedJson> fake_thinking_start(CommandContext& ctx, Args& args) {
  // agentName is accepted and not used.
  ctx.thinking->start(args.get<std::string>("threadId"));
  return OrderedJson(nullptr);
}

Result<OrderedJson> fake_thinking_stop(CommandContext& ctx, Args& args) {
  ctx.thinking->stop(args.get<std::string>("threadId"));
  return OrderedJson(nullptr);
}

Result<OrderedJson> stream_status(CommandContext& ctx, Args&) { return ctx.stream->current_status(); }

Result<OrderedJson> token_set(CommandContext& ctx, Args& args) {
  std::string token = args.take<std::string>("token");
  // The trimmed view only decides whether anything is there: a token of three blanks is refused
  // here and never reaches the stream.
  if (text::trim(token).empty()) return Error("token empty");
  // The token goes on as received, blanks included.
  if (auto st = ctx.stream->set_token(std::move(token)); !st) return Error(st.error().message());
  return OrderedJson(nullptr);
}

Result<OrderedJson> token_clear(CommandContext& ctx, Args&) {
  if (auto st = ctx.stream->clear_token(); !st) return Error(st.error().message());
  return OrderedJson(nullptr);
}

Result<OrderedJson> subscribe(CommandContext& ctx, Args& args) {
  // The channel is moved out of the arguments, so the stream service becomes its holder once this
  // call has returned.
  ctx.stream->set_event_channel(args.take<EventChannel>("onEvent"));
  return OrderedJson(nullptr);
}

Result<OrderedJson> share_stream_start(CommandContext& ctx, Args& args) {
  if (auto st = ctx.share->start(args.get<std::string>("token")); !st) return Error(st.error().message());
  return OrderedJson(nullptr);
}

Result<OrderedJson> share_stream_stop(CommandContext& ctx, Args&) {
  // stop() reports nothing back, so the answer is null in every case.
  ctx.share->stop();
  return OrderedJson(nullptr);
}

}  // namespace bv::ipc::cmd
