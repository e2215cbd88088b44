// A clock that stands still until the test moves it: code under test that
// takes its deadlines from a Clock (and waits in short real slices) sees
// time pass only through advance(). Both its wall and its monotonic time
// move together. It records the waits the code begins (note_wait) and the
// slices it parks for (note_slice), so a test waits on those notices instead
// of sleeping in real time. Header-only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/clock.h"

namespace bv::testing {

class HandClock final : public Clock {
 public:
  static constexpr int64_t kEpochMs = 1'700'000'000'000;

  int64_t now_ms() const override { return kEpochMs + offset_ms_.load(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point{} + std::chrono::hours(1) + Millis{offset_ms_.load()};
  }
  void advance(Millis d) { offset_ms_ += d.count(); }
  // Moves the clock to wall time `ms` (never backwards).
  void advance_to(int64_t ms) {
    if (ms > now_ms()) offset_ms_ += ms - now_ms();
  }

  void note_wait(std::chrono::steady_clock::time_point deadline) const override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      waits_.push_back(deadline);
    }
    cv_.notify_all();
  }
  void note_slice() const override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++slices_[std::this_thread::get_id()];
    }
    cv_.notify_all();
  }

  // Waits (in real time, up to `limit`, which only bounds a hang) for the
  // n-th (1-based) wait begun against this clock; returns how far its
  // deadline lies ahead of the clock's present.
  std::optional<Millis> wait_notice(size_t n, std::chrono::seconds limit = std::chrono::seconds(30)) const {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return waits_.size() >= n; })) return std::nullopt;
    return std::chrono::duration_cast<Millis>(waits_[n - 1] - steady_now());
  }
  // How many waits have begun so far.
  size_t waits() const {
    std::lock_guard<std::mutex> lock(mu_);
    return waits_.size();
  }

  // Waits until `threads` distinct threads have each parked twice since the
  // call. A thread's second slice began after its first, so after this
  // call: it read the clock's present then, found nothing due and went back
  // to sleep. What a test asserts did not happen after moving the clock
  // therefore has had its chance. False only when `limit` (a bound on a
  // hang) passes first.
  bool wait_parked(size_t threads = 1, std::chrono::seconds limit = std::chrono::seconds(30)) const {
    std::unique_lock<std::mutex> lock(mu_);
    const auto before = slices_;
    return cv_.wait_for(lock, limit, [&] {
      size_t parked = 0;
      for (const auto& [id, n] : slices_) {
        const auto it = before.find(id);
        if (n >= (it == before.end() ? 0 : it->second) + 2) ++parked;
      }
      return parked >= threads;
    });
  }

 private:
  std::atomic<int64_t> offset_ms_{0};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<std::chrono::steady_clock::time_point> waits_;
  mutable std::map<std::thread::id, size_t> slices_;
};

}  // namespace bv::testing
