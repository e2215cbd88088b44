// The live stream engine: keeps one Server-Sent Events connection to the
// service open for the signed-in user, reconnects with a jittered back-off,
// probes the service host while backing off, gives up silent connections,
// and fans every frame out (thinking tickers, the page, the notification
// service, the subscribed channel). It is the host's only keeper of the
// access token and of the account id taken from it.
//
// Threads: one loop thread (all commands are applied there, and it alone
// connects and reads, through a libcurl multi handle so it can wait for data
// and commands at once) and one probe thread, both joined by the destructor.
// The catch-up it triggers runs on a thread of its own (core/sync).
//
// Locks: token, account, state and the channel slot each have a short
// read-write lock; no lock is held across a wait, a network call or the
// application of a command (set_state holds the channel slot shared while it
// sends).
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/error.h"
#include "core/events.h"
#include "core/http/http_client.h"
#include "core/sse/backoff.h"
#include "core/sse/frame_text.h"
#include "core/sse/frames.h"
#include "core/sse/hooks.h"
#include "core/sse/stream_records.h"
#include "core/sse/timings.h"

namespace bv::sse {

class SseTransfer;

struct StreamEngineDeps {
  std::shared_ptr<EventSink> events;            // page events
  std::shared_ptr<http::Client> http;           // the shared client
  std::shared_ptr<FrameNotifier> notifier;      // may be null
  std::shared_ptr<sse::ThreadTickers> tickers;  // may be null
  std::shared_ptr<Clock> clock;                 // null: the system clock
  std::string api_base;                         // e.g. kServiceOrigin + "/api"
  sse::StreamTimings timings;
};

class StreamEngine {
 public:
  explicit StreamEngine(StreamEngineDeps deps);
  ~StreamEngine();
  StreamEngine(const StreamEngine&) = delete;
  StreamEngine& operator=(const StreamEngine&) = delete;

  // The catch-up started after every successful connection; set before
  // start(). The engine keeps it until it is destroyed.
  void set_catchup(std::shared_ptr<sse::CatchupTrigger> catchup) { catchup_ = std::move(catchup); }

  // Starts the loop and the probe thread. A second call logs
  // "sse engine exited: sse cmd rx already taken" and does nothing else.
  void start();

  // Queues a command; commands are applied in call order by the loop. Fails
  // with "channel closed" once the loop has ended, and refuses a token with
  // control characters (it could not be sent in a header).
  Status send(SseCmd cmd);

  StreamStatusDto current_status() const;
  StreamState state() const;
  // Fills or replaces the subscribed channel (never emptied).
  void set_event_channel(CoreEventChannel channel);
  // Copies of the current token and account (short shared holds).
  std::optional<std::string> token() const;
  std::optional<std::string> account() const;

  // Observers for tests and diagnostics.
  int64_t epoch() const { return epoch_.load(); }
  uint32_t attempt() const { return attempt_.load(); }

  // Turns one event block, as received (invalid UTF-8 not yet repaired),
  // into a frame and fans it out. Runs on the loop (one caller at a time:
  // it keeps the reader's buffers).
  void dispatch_event_block(std::string_view block);

 private:
  enum class Outcome { Refused, Abandoned, Failed };
  enum class Wait { Command, Timeout, Stopped };

  void run();
  void probe_loop();
  void handle_cmd(const SseCmd& cmd);
  void set_state(StreamState state);
  void enter_backoff(uint32_t n);
  Outcome connect_and_read(const std::string& token);
  void bump_epoch();
  std::optional<SseCmd> try_pop();
  // Waits for a command up to `limit` (none: no limit).
  Wait wait_command(std::optional<Millis> limit, SseCmd& out);
  int64_t now_ms() const;

  StreamEngineDeps deps_;
  std::optional<sse::ProbeTarget> probe_target_;

  mutable std::shared_mutex token_mu_;
  std::optional<std::string> token_;
  mutable std::shared_mutex account_mu_;
  std::optional<std::string> account_;
  mutable std::shared_mutex state_mu_;
  StreamState state_ = StreamIdle{};
  mutable std::shared_mutex channel_mu_;
  std::shared_ptr<CoreEventChannel> channel_;

  std::atomic<int64_t> epoch_{0};
  std::atomic<uint32_t> attempt_{0};

  std::mutex queue_mu_;
  std::deque<SseCmd> queue_;
  bool closed_ = false;
  bool started_ = false;

  sse::FrameReader reader_;  // dispatch_event_block's, with the frame it reads into
  sse::FrameText text_;

  std::atomic<bool> stopping_{false};
  StopSignal probe_stop_;
  std::unique_ptr<sse::SseTransfer> transfer_;
  std::shared_ptr<sse::CatchupTrigger> catchup_;
  std::thread loop_thread_;
  std::thread probe_thread_;
};

}  // namespace bv::sse
