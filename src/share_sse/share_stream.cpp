/*
 * Keeps a server-sent event stream open for a share token on a background thread and passes its
 * frames on as "share_frame" events. Each start and stop moves a generation counter; a loop
 * carries the number it was started with and ends once that is no longer current. The loop
 * connects, reads until the session ends, then either quits or waits with a growing delay and
 * tries again. mu_ guards the generation changes, the registered transfers and the emitting of
 * frames; the token and the thread list have their own mutexes.
 */
#include "share_sse/share_stream.h"

#include <algorithm>

#include "core/log/log.h"
#include "core/sse/frame_text.h"
#include "core/sse/frames.h"
#include "core/sse/sse_transfer.h"
#include "core/sse/stream_session.h"
#include "core/text/text.h"

namespace bv::share_sse {
namespace {
constexpr const char* kTarget = "brivane_windows::share_sse";
}

std::optional<sse::SseFrame> parse_sse_data(std::string_view block) { return sse::frame_from_block(block); }

ShareStreamState::ShareStreamState(std::shared_ptr<EventSink> events, std::shared_ptr<http::Client> http,
                                   std::string api_base, ShareTimings timings, std::shared_ptr<Clock> clock)
    : events_(std::move(events)),
      http_(std::move(http)),
      api_base_(std::move(api_base)),
      timings_(timings),
      clock_(clock ? std::move(clock) : system_clock()) {}

ShareStreamState::~ShareStreamState() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    shutting_down_ = true;
    move_generation_locked();
  }
  // mu_ is already released here: a loop needs it to unregister its transfer, so joining while
  // holding it would deadlock.
  std::lock_guard<std::mutex> lock(tasks_mu_);
  for (auto& t : tasks_)
    if (t.thread.joinable()) t.thread.join();
}

std::optional<std::string> ShareStreamState::token() const {
  std::lock_guard<std::mutex> lock(token_mu_);
  return token_;
}

// The caller holds mu_. Waking the transfers and the condition variable lets loops that are
// reading or backing off notice the change without waiting out their time. The pointers are valid
// because each loop removes its transfer under mu_ before destroying it.
void ShareStreamState::move_generation_locked() {
  generation_.fetch_add(1);
  for (auto* t : transfers_) t->wakeup();
  cv_.notify_all();
}

void ShareStreamState::reap_finished() {
  std::lock_guard<std::mutex> lock(tasks_mu_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    // The flag is set as the thread's last step, so the join hardly waits. Erasing a thread
    // without joining it would terminate the program.
    if (it->finished->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

Status ShareStreamState::start(std::string_view raw) {
  std::string token = std::string(text::trim(raw));
  // A blank token returns before anything changes, so a running stream goes on with its old token.
  if (token.empty()) return Error("share token empty");
  if (!http::header_value_ok(token)) return Error("share token has control characters");
  {
    std::lock_guard<std::mutex> lock(token_mu_);
    // Stored before the new thread exists, since connect_and_read takes the token from here.
    token_ = token;
  }
  uint64_t own;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shutting_down_) return Error("share stream stopped");
    move_generation_locked();
    // Read under the same lock as the increment, so two starts at once get different numbers and
    // only the later one stays current.
    own = generation_.load();
  }
  // Locks tasks_mu_ itself, so it must run before the lock below is taken.
  reap_finished();
  std::lock_guard<std::mutex> lock(tasks_mu_);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{std::thread([this, own, finished] {
                          run_share_loop(own);
                          finished->store(true);
                        }),
                        finished});
  return {};
}

void ShareStreamState::stop() {
  {
    std::lock_guard<std::mutex> lock(token_mu_);
    token_.reset();
  }
  // Does not wait for the loop, which ends by itself; its thread is joined by a later start or by
  // the destructor.
  std::lock_guard<std::mutex> lock(mu_);
  move_generation_locked();
}

void ShareStreamState::run_share_loop(uint64_t own) {
  uint64_t delay = static_cast<uint64_t>(timings_.first_backoff.count());
  if (!current(own)) return;
  sse::SseTransfer transfer(http_);
  {
    // A generation change just before this insert would not wake the transfer, but
    // connect_and_read checks the generation again before it connects.
    std::lock_guard<std::mutex> lock(mu_);
    transfers_.insert(&transfer);
  }
  for (;;) {
    if (connect_and_read(own, delay, transfer) == Next::End) break;
    sleep_backoff(own, delay);
    if (!current(own)) break;
  }
  transfer.close();
  std::lock_guard<std::mutex> lock(mu_);
  transfers_.erase(&transfer);
}

void ShareStreamState::sleep_backoff(uint64_t own, uint64_t& delay_ms) {
  const auto deadline = clock_->steady_now() + Millis{delay_ms};
  clock_->note_wait(deadline);
  std::unique_lock<std::mutex> lock(mu_);
  // In slices, re-reading the clock: start and stop wake it at once.
  for (auto now = clock_->steady_now(); now < deadline && current(own); now = clock_->steady_now()) {
    // The cast rounds down, so with 0.4 ms left it gives 0 and the loop would spin; the added
    // millisecond prevents that.
    const auto left = std::chrono::duration_cast<Millis>(deadline - now) + Millis{1};
    cv_.wait_for(lock, std::min(left, timings_.chunk_wait), [&] { return !current(own); });
  }
  // Doubled after the wait, up to the maximum: a first delay of 1000 with a maximum of 5000 would
  // wait 1000, 2000, 4000, 5000 and then stay there.
  delay_ms = std::min<uint64_t>(delay_ms * 2, static_cast<uint64_t>(timings_.max_backoff.count()));
}

ShareStreamState::Next ShareStreamState::connect_and_read(uint64_t own, uint64_t& delay_ms,
                                                          sse::SseTransfer& transfer) {
  auto token = this->token();
  if (!token || !current(own)) return Next::End;

  sse::BlockSplitter splitter(timings_.max_block_bytes);
  sse::FrameReader reader;
  sse::FrameText text;
  bool stale = false;  // the generation moved while a frame was read
  sse::SessionHooks hooks;
  hooks.on_live = [&](long) {
    // Writes through to the loop's own delay, so a drop after a live connection waits the short
    // first delay again.
    delay_ms = static_cast<uint64_t>(timings_.first_backoff.count());
    splitter.clear();
  };
  hooks.on_piece = [&](std::string_view piece) {
    // Once a block has been turned down as stale, further pieces are ignored and the turn hook
    // below returns false.
    if (stale) return;
    stale = !splitter.feed(
        piece,
        [&](std::string_view block) {
          // The frame's text read straight from the block, or the full way
          // when the quick reading is unsure.
          switch (reader.read(block, text)) {
            case sse::FrameReader::Outcome::NoFrame: return true;
            case sse::FrameReader::Outcome::Frame: break;
            case sse::FrameReader::Outcome::Unsure: {
              auto frame = parse_sse_data(block);
              if (!frame) return true;
              text.json = frame->to_json_text();
              break;
            }
          }
          // Held across the check and the emit, so no frame of the old stream follows once start
          // or stop has moved the generation. The sink must therefore not call start or stop from
          // within emit, as they take the same mutex.
          std::lock_guard<std::mutex> lock(mu_);
          if (!current(own)) return false;
          if (events_) events_->emit("share_frame", std::move(text.json));
          return true;
        },
        [&] {
          log::warn(kTarget, "share sse block over " + std::to_string(timings_.max_block_bytes) + " bytes dropped");
        });
  };
  hooks.turn = [&](bool, Millis&) { return current(own) && !stale; };

  http::Headers headers{{"Accept", "text/event-stream"}, {"Authorization", "Bearer " + *token}};
  const sse::SessionEnd end = sse::run_stream_session(transfer, *clock_, api_base_ + "/chat/stream", headers,
                                                      timings_.header_timeout, timings_.chunk_wait, std::move(hooks));
  // Comes before the switch so that a session cut off by start, stop or destruction is not logged
  // as a failure.
  if (!current(own)) return Next::End;
  using Kind = sse::SessionEnd::Kind;
  switch (end.kind) {
    case Kind::Abandoned: return Next::End;
    case Kind::ConnectError: log::warn(kTarget, "share sse connect: " + end.error); return Next::Backoff;
    case Kind::Refused:
    case Kind::HttpStatus:
      log::warn(kTarget, "share sse http " + std::to_string(end.status));
      // A refusal ends the loop until the next start, while other HTTP statuses are retried.
      return end.kind == Kind::Refused ? Next::End : Next::Backoff;
    case Kind::ReadError: log::warn(kTarget, "share sse read: " + end.error); return Next::Backoff;
    // The server closing the stream is ordinary, so it reconnects without a warning.
    case Kind::Eof: return Next::Backoff;
  }
  return Next::Backoff;
}

}  // namespace bv::share_sse
