// Time sources and stoppable waits.
//
// Every wait in the host goes through a Clock so that tests can run the
// specified timings scaled down (see each subsystem's Timings value) while
// benchmarks and the program run them for real.
#pragma once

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
