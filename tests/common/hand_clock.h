// A clock that stands still until the test moves it: code under test that
// takes its deadlines from a Clock (and waits in short real slices) sees
// time pass only through advance(). Header-only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "core/clock.h"

namespace bv::testing {

class HandClock final : public Clock {
 public:
  int64_t now_ms() const override { return kEpochMs + offset_ms_.load(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point{} + std::chrono::hours(1) + Millis{offset_ms_.load()};
  }
  void advance(Millis d) { offset_ms_ += d.count(); }

  void note_wait(std::chrono::steady_clock::time_point deadline) const override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      waits_.push_back(deadline);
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
  // Moves the wall clock to `ms` (never backwards).
  void advance_to(int64_t ms) {
    if (ms > now_ms()) offset_ms_ += ms - now_ms();
  }

 private:
  static constexpr int64_t kEpochMs = 1'700'000'000'000;
  std::atomic<int64_t> offset_ms_{0};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<std::chrono::steady_clock::time_point> waits_;
};

}  // namespace bv::testing
