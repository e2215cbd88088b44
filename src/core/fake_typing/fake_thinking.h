// Thinking tickers: while the page waits for an agent's reply in a thread,
// a ticker sends the page a synthetic "thinking" frame every tick until the
// reply is done, the page stops it, or its deadline passes. Live frames of
// the thread extend the deadline (touch) or end the ticker (stop).
//
// Invariants: at most `kMaxTracked` threads are tracked; a thread is tracked
// while `stop_flags_` holds its entry; the entry's flag and deadline belong
// to that thread's newest ticker, and an older ticker never removes a newer
// one's entries. Lock order: stop_flags_ before deadlines_. Ticker threads
// are joined by the destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/clock.h"
#include "core/events.h"
#include "core/sse/hooks.h"

namespace bv::fake_typing {

struct ThinkingTimings {
  Millis tick{10000};   // between two synthetic frames, on the ticker's clock
  Millis second{1000};  // the unit of BV_FAKE_THINKING_MAX_SECS
};

// The environment variable that bounds a ticker's lifetime; the setup step
// reads it (core reads no environment).
inline constexpr const char* kMaxSecsVariable = "BV_FAKE_THINKING_MAX_SECS";

// The ticker lifetime in seconds from the text of BV_FAKE_THINKING_MAX_SECS:
// an optional "+" then ASCII digits only, fitting 64 bits, not 0; else 60
// (also for a missing value, and so for any text that is not valid UTF-8).
uint64_t max_secs_from(std::optional<std::string_view> value);

// The synthetic frame's JSON text for a (trimmed) thread id.
std::string thinking_frame_json(const std::string& thread_id);

class FakeThinking final : public sse::ThreadTickers {
 public:
  static constexpr size_t kMaxTracked = 20;

  // `max_secs_source` gives the lifetime at every start and touch; empty: 60 s.
  FakeThinking(std::shared_ptr<EventSink> events, std::shared_ptr<Clock> clock, ThinkingTimings timings = {},
               std::function<uint64_t()> max_secs_source = {});
  ~FakeThinking() override;
  FakeThinking(const FakeThinking&) = delete;
  FakeThinking& operator=(const FakeThinking&) = delete;

  void start(std::string_view thread_id);
  void touch(std::string_view thread_id) override;
  void stop(std::string_view thread_id) override;

  bool tracked(const std::string& trimmed_id) const;
  size_t tracked_count() const;

 private:
  using Flag = std::shared_ptr<std::atomic<bool>>;
  using Deadline = std::shared_ptr<std::atomic<int64_t>>;
  struct Ticker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  int64_t deadline_from_now() const;
  void run_ticker(const std::string& id, const Flag& flag, const Deadline& deadline);
  void reap_finished();

  std::shared_ptr<EventSink> events_;
  std::shared_ptr<Clock> clock_;
  ThinkingTimings timings_;
  std::function<uint64_t()> max_secs_;

  mutable std::mutex stop_flags_mu_;
  std::map<std::string, Flag> stop_flags_;
  mutable std::mutex deadlines_mu_;
  std::map<std::string, Deadline> deadlines_;  // ms since the Unix epoch

  StopSignal shutdown_;
  std::mutex tickers_mu_;
  std::list<Ticker> tickers_;
};

}  // namespace bv::fake_typing
