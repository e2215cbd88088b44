// The shared-agent stream: a second, independent event-stream connection
// opened with a share access token, whose frames reach the page as
// `share_frame`. Every start and stop moves a generation counter; a stream
// task ends as soon as the counter no longer holds its own value.
//
// Invariants: a task whose generation has moved emits nothing more (the
// check and the emit happen under the same lock that start/stop take to move
// the counter); start/stop wake every running task at once; task threads are
// joined by the destructor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "core/clock.h"
#include "core/error.h"
#include "core/events.h"
#include "core/http/http_client.h"
#include "core/sse/stream_records.h"

namespace bv::sse {
class SseTransfer;
}

namespace bv::share_sse {

struct ShareTimings {
  Millis first_backoff{1000};
  Millis max_backoff{10000};
  // The longest single wait (for data, or in a back-off) before the
  // generation and the clock are looked at again.
  Millis chunk_wait{60000};
  Millis header_timeout{30000};  // limit for the response headers
  size_t max_block_bytes = 4u << 20;
};

// Reads one event block of the shared-agent stream ("\r\n" line ends
// accepted) into a frame.
std::optional<sse::SseFrame> parse_sse_data(std::string_view block);

class ShareStreamState {
 public:
  // `clock` (null: the system clock) gives the back-off and header
  // deadlines.
  ShareStreamState(std::shared_ptr<EventSink> events, std::shared_ptr<http::Client> http, std::string api_base,
                   ShareTimings timings = {}, std::shared_ptr<Clock> clock = nullptr);
  ~ShareStreamState();
  ShareStreamState(const ShareStreamState&) = delete;
  ShareStreamState& operator=(const ShareStreamState&) = delete;

  // share_stream_start: trims the token ("share token empty" when nothing is
  // left; a token with control characters is refused), stores it, moves the
  // generation and starts a stream task for it. A refused start changes nothing.
  Status start(std::string_view token);
  // share_stream_stop: clears the token and moves the generation.
  void stop();

  uint64_t generation() const { return generation_.load(); }
  std::optional<std::string> token() const;

 private:
  enum class Next { Backoff, End };
  void run_share_loop(uint64_t own);
  Next connect_and_read(uint64_t own, uint64_t& delay_ms, sse::SseTransfer& transfer);
  // Sleeps one back-off step unless the generation moved; doubles the delay.
  void sleep_backoff(uint64_t own, uint64_t& delay_ms);
  bool current(uint64_t own) const { return generation_.load() == own; }
  void move_generation_locked();
  void reap_finished();

  std::shared_ptr<EventSink> events_;
  std::shared_ptr<http::Client> http_;
  std::string api_base_;
  ShareTimings timings_;
  std::shared_ptr<Clock> clock_;

  mutable std::mutex token_mu_;
  std::optional<std::string> token_;
  std::atomic<uint64_t> generation_{0};

  // Guards generation moves against emits, the wake-up set and the sleeps.
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<sse::SseTransfer*> transfers_;
  bool shutting_down_ = false;

  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex tasks_mu_;
  std::list<Task> tasks_;
};

}  // namespace bv::share_sse
