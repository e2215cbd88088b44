// Time sources and stoppable waits.
//
// The stream engine, the shared-agent stream and the thinking tickers take
// their deadlines from a Clock and wait in bounded slices of real time,
// re-reading the clock after each, so tests move time by hand. Other waits
// (the catch-up's retry pauses, request time-outs) are real time, and their
// tests run the Timings values scaled down.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace bv {

using Millis = std::chrono::milliseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock milliseconds since the Unix epoch.
  virtual int64_t now_ms() const = 0;
  // Monotonic time for deadlines and intervals.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  // Told by a task that is about to sleep until `deadline` (a back-off, a
  // probe interval). Does nothing here; a test clock records it, so a test
  // can see the wait begin and move time to its end.
  virtual void note_wait(std::chrono::steady_clock::time_point /*deadline*/) const {}
  // Told by a task that has read the clock, found nothing due, and is about
  // to sleep one slice before reading it again. Does nothing here; a test
  // clock counts it, so a test can tell that the task has seen the present
  // time and is parked.
  virtual void note_slice() const {}
};

// The real clocks of the machine.
std::shared_ptr<Clock> system_clock();

// A one-shot stop signal that sleeping threads can wait on. Safe to share
// between threads; stop() wakes every waiter at once and is permanent.
class StopSignal {
 public:
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_.store(true);
    }
    cv_.notify_all();
  }
  bool stopped() const { return stopped_.load(); }

  // Sleeps until `clock` reaches `deadline` unless stopped first, re-reading
  // the clock at least every `slice` of real time. Returns true when stopped.
  bool wait_until(const Clock& clock, std::chrono::steady_clock::time_point deadline, Millis slice) {
    clock.note_wait(deadline);
    for (;;) {
      const auto now = clock.steady_now();
      if (now >= deadline) return stopped();
      const auto left = std::chrono::duration_cast<Millis>(deadline - now) + Millis{1};
      clock.note_slice();
      if (wait_for(std::min(left, slice))) return true;
    }
  }

  // Sleeps for `d` unless stopped first. Returns true when stopped.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> d) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, d, [&] { return stopped_.load(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> stopped_{false};
};

}  // namespace bv
