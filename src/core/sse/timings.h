// Every timing constant of the live stream engine (back-off, probe, watchdog,
// header limit). The defaults are the product's values; the engine reads its
// deadlines from the injectable clock, so tests move a hand clock instead of
// shortening these. The catch-up, the thinking tickers and the shared-agent
// stream keep their timings beside their code (CatchupTimings, ApiTimings,
// ThinkingTimings, ShareTimings).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/clock.h"

namespace bv::sse {

struct StreamTimings {
  // Back-off base delays for attempts 1..4; any other attempt uses `backoff_cap`.
  std::array<Millis, 4> backoff_base{Millis{1000}, Millis{2000}, Millis{4000}, Millis{8000}};
  Millis backoff_cap{15000};
  double jitter = 0.2;  // ± this share of the base delay
  Millis backoff_floor{200};
  Millis probe_interval{30000};  // the probe task's sleep
  Millis probe_timeout{3000};    // TCP connect limit of one probe
  Millis watchdog_tick{15000};
  Millis idle_limit{45000};       // a live connection silent for longer is given up
  Millis good_connection{30000};  // data this long after going live resets the attempt count
  // Limit for the response headers of the stream request (the connect
  // time-out of the shared client applies as well).
  Millis header_timeout{30000};
  // Longest single wait of the loop when nothing is due (it re-checks its
  // stop signal in between).
  Millis max_wait_slice{1000};
  // Bound of one unfinished event block, in bytes.
  size_t max_block_bytes = 4u << 20;
};

}  // namespace bv::sse
