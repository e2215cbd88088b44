// The stream's back-off delay and the reachability probe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/sse/timings.h"

namespace bv::sse {

// Base delay of attempt n (1..4 from the table, anything else the cap) plus a
// uniform jitter of ±`jitter` × base, at least the floor, whole milliseconds.
uint64_t backoff_delay_ms(uint32_t attempt, const StreamTimings& timings);

struct ProbeTarget {
  std::string host;
  int port = 443;
};

// The host and port of an http(s) base address (its explicit port, else the
// scheme's default). None when the address cannot be read.
std::optional<ProbeTarget> probe_target(std::string_view base_address);

// True when a plain TCP connection to the target is established within
// `timeout`; the connection is closed at once without sending anything.
bool tcp_probe(const ProbeTarget& target, Millis timeout);

}  // namespace bv::sse
