// The updater's HTTP requests: one GET whose body is handed over piece by
// piece, with the limits a self-update needs on a network it does not
// trust to be well-behaved.
//
// - connect time-out, and a stall time-out: no byte of the answer for that
//   long ends the request (measured on the given clock);
// - optionally an overall deadline, and a least average rate that the answer
//   must keep once its first seconds have passed, so that a server sending a
//   byte now and then cannot hold the request for ever;
// - a cap on the body, and a body longer than its Content-Length, both fail
//   before more is taken in.
// The request is made through a client of its own (protocols http and https
// only, the updater's User-Agent). Blocking; call from a worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "core/http/http_client.h"

namespace bv::updater {

struct FetchLimits {
  Millis connect_timeout{10'000};
  Millis stall_timeout{60'000};
  uint64_t max_body = 512ull << 20;
  // The whole request, from its start to the end of the body; 0: none.
  Millis deadline{0};
  // Once `min_rate_after` has passed since the start, the bytes received
  // must average at least `min_rate` per second; 0: no least rate.
  uint64_t min_rate = 0;
  Millis min_rate_after{30'000};
};

struct FetchHead {
  long status = 0;
  std::optional<uint64_t> content_length;  // absent when missing or unreadable
};

struct FetchRequest {
  std::string url;
  std::string accept;      // the Accept header
  std::string user_agent;  // "name/version"
};

// Called once with the status and length before any body; a false return
// ends the request without reading the body (not a failure).
using FetchHeadSink = std::function<bool(const FetchHead&)>;
// Called with each received piece, in order.
using FetchBodySink = std::function<void(std::string_view piece, const FetchHead&)>;

// Fails with the transport's error text, "timeout: no data received for N s"
// after a stall, "timeout: no complete answer within N s" after the deadline,
// "timeout: less than N bytes/s received on average" below the least rate,
// or the size texts below. An HTTP error status is no failure.
Result<FetchHead> fetch(const FetchRequest& request, const FetchLimits& limits, const Clock& clock,
                        const FetchHeadSink& on_head, const FetchBodySink& on_body);

// "404 Not Found": the code and its standard reason phrase from the one
// table (core/http/status.h); the code alone for a code without one.
std::string status_text(long status);

}  // namespace bv::updater
