/*
 * Drives the live connection as a state machine on one loop thread. run() applies waiting
 * commands, then decides from the token and the state whether to sleep, back off or connect.
 * connect_and_read() stays inside one connection, cutting its bytes into blocks for
 * dispatch_event_block(), until it ends or has to give way. Other threads steer the loop by
 * queueing commands or raising the epoch, both of which wake its poll. The probe thread uses this
 * to cut a back-off short once the host answers.
 */
#include "core/sse/stream_engine.h"

#include <algorithm>

#include "core/log/log.h"
#include "core/sse/jwt.h"
#include "core/sse/sse_transfer.h"
#include "core/sse/stream_session.h"
#include "core/text/text.h"

namespace bv::sse {
namespace {
constexpr const char* kTarget = "brivane_windows::core::sse";

// Merges several lambdas into one visitor for std::visit; a command type that no lambda accepts
// then fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
}  // namespace

StreamEngine::StreamEngine(StreamEngineDeps deps) : deps_(std::move(deps)) {
  if (!deps_.clock) deps_.clock = system_clock();
  probe_target_ = sse::probe_target(deps_.api_base);
  // Made here rather than in start(), because send() wakes it and may be called before the loop
  // runs.
  transfer_ = std::make_unique<sse::SseTransfer>(deps_.http);
}

// The probe thread goes first, since it sends commands and wakes the transfer. `stopping_` is set
// before the wake-up, so that the loop, once woken, finds it true.
StreamEngine::~StreamEngine() {
  probe_stop_.stop();
  if (probe_thread_.joinable()) probe_thread_.join();
  stopping_.store(true);
  transfer_->wakeup();
  if (loop_thread_.joinable()) loop_thread_.join();
  {
    std::lock_guard<std::mutex> lock(queue_mu_);
    closed_ = true;
  }
  // Drops the catch-up (a pass that still runs finds no credentials and ends).
  catchup_.reset();
}

void StreamEngine::start() {
  {
    std::lock_guard<std::mutex> lock(queue_mu_);
    if (started_) {
      log::error(kTarget, "sse engine exited: sse cmd rx already taken");
      return;
    }
    started_ = true;
  }
  loop_thread_ = std::thread([this] { run(); });
  probe_thread_ = std::thread([this] { probe_loop(); });
}

Status StreamEngine::send(SseCmd cmd) {
  if (auto* set = std::get_if<SseSetToken>(&cmd); set && !http::header_value_ok(set->token))
    return Error("token has control characters");
  {
    std::lock_guard<std::mutex> lock(queue_mu_);
    if (closed_) return Error("channel closed");
    // Commands sent before start() simply wait here. The lock shared with the end of run() means a
    // command is either queued before the loop closes the queue or refused; one queued too late to
    // be applied is discarded.
    queue_.push_back(std::move(cmd));
  }
  transfer_->wakeup();
  return {};
}

StreamState StreamEngine::state() const {
  std::shared_lock lock(state_mu_);
  return state_;
}

StreamStatusDto StreamEngine::current_status() const { return StreamStatusDto::from_state(state()); }

void StreamEngine::set_event_channel(CoreEventChannel channel) {
  // Built before the lock, so the exclusive hold covers little more than a pointer change. It
  // waits for a delivery in progress, which holds the lock shared; the channel itself must
  // therefore not call this.
  auto next = std::make_shared<CoreEventChannel>(std::move(channel));
  std::unique_lock lock(channel_mu_);
  channel_ = std::move(next);
}

std::optional<std::string> StreamEngine::token() const {
  std::shared_lock lock(token_mu_);
  return token_;
}

std::optional<std::string> StreamEngine::account() const {
  std::shared_lock lock(account_mu_);
  return account_;
}

int64_t StreamEngine::now_ms() const { return std::max<int64_t>(deps_.clock->now_ms(), 0); }

// Marks the connection in progress as outdated. It notices when its turn hook next compares
// epochs, and the wake-up makes that happen without waiting for data.
void StreamEngine::bump_epoch() {
  epoch_.fetch_add(1);
  transfer_->wakeup();
}

std::optional<SseCmd> StreamEngine::try_pop() {
  std::lock_guard<std::mutex> lock(queue_mu_);
  if (queue_.empty()) return std::nullopt;
  SseCmd cmd = std::move(queue_.front());
  queue_.pop_front();
  return cmd;
}

StreamEngine::Wait StreamEngine::wait_command(std::optional<Millis> limit, SseCmd& out) {
  // The deadline is fixed once, so wake-ups that bring no command don't extend the wait. With a
  // limit of 2500 ms and slices of 1000, the polls last about 1000, 1000 and 500.
  const auto deadline = limit ? std::optional(deps_.clock->steady_now() + *limit) : std::nullopt;
  for (;;) {
    if (stopping_.load()) return Wait::Stopped;
    if (auto cmd = try_pop()) {
      out = std::move(*cmd);
      return Wait::Command;
    }
    Millis slice = deps_.timings.max_wait_slice;
    if (deadline) {
      auto left = std::chrono::duration_cast<Millis>(*deadline - deps_.clock->steady_now());
      if (left.count() <= 0) return Wait::Timeout;
      slice = std::min(slice, left);
    }
    // No transfer is open here: this only waits for a wake-up or the time.
    deps_.clock->note_slice();
    transfer_->poll(std::max(slice, Millis{1}));
  }
}

void StreamEngine::handle_cmd(const SseCmd& cmd) {
  std::visit(Overloaded{
                 [&](const SseSetToken& set) {
                   // A token without a readable "sub" clears the account, so the id of an earlier
                   // token is not kept beside the new one.
                   auto account = sse::account_from_jwt(set.token);
                   {
                     std::unique_lock lock(token_mu_);
                     token_ = set.token;
                   }
                   {
                     std::unique_lock lock(account_mu_);
                     account_ = account;
                   }
                   // Zero lets the next connection start without a probe.
                   attempt_.store(0);
                   bump_epoch();
                   auto s = state();
                   // No state is announced here: the raised epoch ends a running connection, and
                   // run() announces Connecting when it opens the next.
                   if (std::holds_alternative<StreamConnecting>(s) || std::holds_alternative<StreamLive>(s)) return;
                   set_state(StreamConnecting{});
                 },
                 [&](const SseClearToken&) {
                   {
                     std::unique_lock lock(token_mu_);
                     token_.reset();
                   }
                   {
                     std::unique_lock lock(account_mu_);
                     account_.reset();
                   }
                   attempt_.store(0);
                   bump_epoch();
                   set_state(StreamIdle{});
                 },
                 [&](const SseReconnect&) {
                   attempt_.store(0);
                   bump_epoch();
                   if (token()) set_state(StreamConnecting{});
                 },
             },
             cmd);
}

// Runs on the loop thread, so announcements go out in the order of the changes. The state is
// stored first and its lock released, so a listener that calls state() neither blocks nor reads
// the previous value.
void StreamEngine::set_state(StreamState next) {
  {
    std::unique_lock lock(state_mu_);
    state_ = next;
  }
  StreamStatusDto dto = StreamStatusDto::from_state(next);
  if (deps_.events) deps_.events->emit("stream_state", dto.to_json_text());
  {
    std::shared_lock lock(channel_mu_);
    if (channel_ && *channel_) (*channel_)(CoreEvent::of_state(dto));
  }
  log::info(kTarget, "sse state=" + describe_state(next));
}

void StreamEngine::enter_backoff(uint32_t n) {
  // The attempt stays within 1 to 5: a failure at 5 arrives here as 6 and is stored as 5 again, so
  // the delay stops growing.
  uint32_t a = std::clamp<uint32_t>(n, 1, 5);
  attempt_.store(a);
  int64_t next_at = now_ms() + static_cast<int64_t>(sse::backoff_delay_ms(a, deps_.timings));
  set_state(StreamBackoff{a, next_at});
}

void StreamEngine::run() {
  SseCmd cmd;
  while (!stopping_.load()) {
    while (auto c = try_pop()) handle_cmd(*c);
    auto tok = token();
    if (!tok) {
      // Announced only on a change, so a loop woken while signed out doesn't repeat Idle.
      if (!std::holds_alternative<StreamIdle>(state())) set_state(StreamIdle{});
      if (wait_command(std::nullopt, cmd) == Wait::Stopped) break;
      handle_cmd(cmd);
      continue;
    }
    auto s = state();
    if (auto* b = std::get_if<StreamBackoff>(&s)) {
      int64_t now = now_ms();
      if (now < b->next_at) {
        // A timeout falls through with the state still Backoff and goes on to the probe below; a
        // command starts the loop over, as it may have changed token or state.
        Wait w = wait_command(Millis{b->next_at - now}, cmd);
        if (w == Wait::Stopped) break;
        if (w == Wait::Command) {
          handle_cmd(cmd);
          continue;
        }
      }
    }
    // Time alone doesn't end this state; it takes a command, such as a new token.
    if (std::holds_alternative<StreamAuthFailed>(state())) {
      if (wait_command(std::nullopt, cmd) == Wait::Stopped) break;
      handle_cmd(cmd);
      continue;
    }
    uint32_t a = attempt_.load();
    // After a failure a plain TCP connection must succeed before a full request is made. If it
    // doesn't, the back-off restarts with the same attempt number, so failed probes don't lengthen
    // the delay.
    if (a != 0 && !(probe_target_ && sse::tcp_probe(*probe_target_, deps_.timings.probe_timeout))) {
      enter_backoff(a);
      continue;
    }
    set_state(StreamConnecting{});
    log::info(kTarget, "sse connect account=" + account().value_or("unknown") + " attempt=" + std::to_string(a));
    switch (connect_and_read(*tok)) {
      case Outcome::Refused:
        log::error(kTarget, "sse auth failed, waiting token refresh");
        set_state(StreamAuthFailed{});
        break;
      // Not a failure: the attempt is left alone and the loop goes straight round with the current
      // token and state.
      case Outcome::Abandoned: break;
      case Outcome::Failed: {
        uint32_t next = attempt_.fetch_add(1) + 1;
        enter_backoff(next == 0 ? 1 : next);
        break;
      }
    }
  }
  // From here send() reports "channel closed" instead of queueing for a loop that is gone.
  std::lock_guard<std::mutex> lock(queue_mu_);
  closed_ = true;
}

StreamEngine::Outcome StreamEngine::connect_and_read(const std::string& tok) {
  // Taken once per connection; a later difference means that a command, the probe or the watchdog
  // wants this one ended.
  const int64_t my_epoch = epoch_.load();
  const auto& t = deps_.timings;
  bool live = false;
  int64_t since = 0;
  int64_t last_activity = 0;
  auto next_tick = deps_.clock->steady_now();
  // Blocks as received: the reader checks every byte it reads (and repairs
  // a block it leaves to the full reading), so no byte is checked twice.
  sse::BlockSplitter splitter(t.max_block_bytes, sse::BlockSplitter::Utf8::AsReceived);

  sse::SessionHooks hooks;
  hooks.on_live = [&](long) {
    live = true;
    since = now_ms();
    set_state(StreamLive{since});
    if (catchup_) catchup_->trigger();
    last_activity = since;
    next_tick = deps_.clock->steady_now() + t.watchdog_tick;
  };
  hooks.on_piece = [&](std::string_view piece) {
    int64_t now = now_ms();
    last_activity = now;
    // Only a connection that has lasted long enough clears the attempt. If the service accepts and
    // soon hangs up at attempt 3, the next back-off is still for 4.
    if (now - since >= t.good_connection.count()) attempt_.store(0);
    splitter.feed(
        piece,
        [&](std::string_view block) {
          dispatch_event_block(block);
          return true;
        },
        [&] { log::warn(kTarget, "sse block over " + std::to_string(t.max_block_bytes) + " bytes dropped"); });
  };
  hooks.turn = [&](bool, Millis& wait) {
    for (;;) {
      if (stopping_.load()) return false;
      auto cmd = try_pop();
      if (!cmd) break;
      // Before the response a command always wins over the request.
      handle_cmd(*cmd);
      // Once live, a command that leaves the epoch and the token alone would let reading go on;
      // before that, any command sends control back to run().
      if (!live || !token() || epoch_.load() != my_epoch) return false;
    }
    if (epoch_.load() != my_epoch) return false;
    if (!live) return true;
    const auto steady = deps_.clock->steady_now();
    if (steady >= next_tick) {
      next_tick += t.watchdog_tick;
      // Any bytes count as activity, even when they complete no block, so only a silent connection
      // is given up.
      if (now_ms() - last_activity > t.idle_limit.count()) {
        log::warn(kTarget, "sse idle 45s, reconnecting");
        bump_epoch();
        return false;
      }
    }
    // The cast cuts fractions off, so 0.4 ms would become 0 and wake the loop just before the
    // tick; the extra millisecond avoids that.
    wait = std::min(wait, std::chrono::duration_cast<Millis>(next_tick - deps_.clock->steady_now()) + Millis{1});
    return true;
  };

  http::Headers headers{{"Accept", "text/event-stream"}, {"Authorization", "Bearer " + tok}};
  const sse::SessionEnd end = sse::run_stream_session(*transfer_, *deps_.clock, deps_.api_base + "/chat/stream",
                                                      headers, t.header_timeout, t.max_wait_slice, std::move(hooks));
  using Kind = sse::SessionEnd::Kind;
  switch (end.kind) {
    case Kind::Abandoned: return Outcome::Abandoned;
    case Kind::Refused: return Outcome::Refused;
    case Kind::ConnectError: log::warn(kTarget, "sse connect error: " + end.error); return Outcome::Failed;
    case Kind::HttpStatus: log::warn(kTarget, "sse http " + std::to_string(end.status)); return Outcome::Failed;
    // Even an orderly end counts as a failure, so a service that keeps closing the stream is met
    // with back-off rather than instant reconnects.
    case Kind::Eof: log::info(kTarget, "sse eof"); return Outcome::Failed;
    case Kind::ReadError: log::warn(kTarget, "sse read error: " + end.error); return Outcome::Failed;
  }
  return Outcome::Failed;
}

void StreamEngine::dispatch_event_block(std::string_view block) {
  // The frame's text is read straight from the block; the full record is
  // built only for a subscribed channel, or read the full way when the quick
  // reading is unsure. The notifier parses what it needs itself.
  std::optional<SseFrame> frame;
  switch (reader_.read(block, text_)) {
    case sse::FrameReader::Outcome::NoFrame: return;
    case sse::FrameReader::Outcome::Frame: break;
    case sse::FrameReader::Outcome::Unsure:
      frame = sse::frame_from_received(block);
      if (!frame) return;
      // Copies the full reading into `text_`, so the steps below work the same whichever way the
      // block was read.
      text_.thread_id = frame->thread_id;
      text_.done = LiveFrame(*frame).done();
      text_.json = frame->to_json_text();
      break;
  }
  if (text_.thread_id && deps_.tickers) {
    // Ids are trimmed as the tickers expect, and a blank one is ignored. A finished frame ends its
    // thread's ticker; any other only postpones the deadline.
    std::string_view id = text::trim(*text_.thread_id);
    if (!id.empty()) {
      if (text_.done) {
        deps_.tickers->stop(id);
      } else {
        deps_.tickers->touch(id);
      }
    }
  }
  if (deps_.events) deps_.events->emit("frame", std::move(text_.json));
  if (deps_.notifier) deps_.notifier->on_live_frame(frame ? LiveFrame(*frame) : LiveFrame(text_));
  std::shared_lock lock(channel_mu_);
  if (channel_ && *channel_) {
    if (!frame) frame = text_.to_frame();
    (*channel_)(CoreEvent::of_frame(std::move(*frame)));
  }
}

void StreamEngine::probe_loop() {
  const auto& t = deps_.timings;
  while (!probe_stop_.wait_until(*deps_.clock, deps_.clock->steady_now() + t.probe_interval, t.max_wait_slice)) {
    // Probing matters only during a back-off; in other states the loop is connecting, reading or
    // waiting for a command.
    if (!std::holds_alternative<StreamBackoff>(state())) continue;
    if (!probe_target_ || !sse::tcp_probe(*probe_target_, deps_.timings.probe_timeout)) continue;
    log::info(kTarget, "sse probe ok while backoff, force reconnect");
    bump_epoch();
    // The command resets the attempt to 0 and, with a token present, replaces Backoff by
    // Connecting, so the loop connects without waiting out the delay or probing again.
    if (Status st = send(SseReconnect{}); !st)
      log::warn(kTarget, "sse probe reconnect not sent: " + st.error().chain());
  }
}

}  // namespace bv::sse
