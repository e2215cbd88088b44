// Waiting for a condition that another thread or process brings about. The
// limit only bounds a hang, so it is generous; time the code under test
// reads is moved with hand_clock.h instead.
#pragma once

#include <chrono>
#include <thread>

namespace bv::testing {

// Polls `pred` every few milliseconds until it holds (true) or `limit` has
// passed (false).
template <class Pred>
bool wait_until(Pred&& pred, std::chrono::milliseconds limit = std::chrono::seconds(60),
                std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace bv::testing
