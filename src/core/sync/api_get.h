// The host's own authenticated GETs to the service, with retries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/error.h"
#include "core/http/http_client.h"
#include "core/json/json.h"

namespace bv::sync {

// The log target of the sync lines: the catch-up passes and their GETs.
inline constexpr const char* kSyncTarget = "brivane_windows::core::sync";

struct ApiTimings {
  std::array<Millis, 3> retry_sleep{Millis{1000}, Millis{2000}, Millis{4000}};
  int tries = 4;
  // Overall limit of one request, so a stalled request cannot hold a pass.
  Millis request_timeout{30000};

  ApiTimings scaled(double f) const {
    ApiTimings t = *this;
    for (auto& m : t.retry_sleep) m = Millis{static_cast<int64_t>(static_cast<double>(m.count()) * f)};
    t.request_timeout = Millis{static_cast<int64_t>(static_cast<double>(request_timeout.count()) * f)};
    return t;
  }
};

struct ApiHttpError {
  std::string message;
  std::optional<uint16_t> status;
  bool is_client_error() const { return status && *status >= 400 && *status <= 499; }
};

struct ApiResult {
  std::optional<OrderedJson> value;  // set on success
  ApiHttpError error;                // meaningful when value is empty
  bool ok() const { return value.has_value(); }
};

// One GET of base + path with "Authorization: Bearer <token>" and
// "Accept: application/json". Success: the envelope's "data" member, or the
// whole body when there is none.
ApiResult api_get(const http::Client& http, const std::string& base, const std::string& token, const std::string& path,
                  const ApiTimings& timings);

// api_get tried up to `tries` times (client errors are not retried), with
// the retry sleeps in between; `stop` cuts the sleeps short (and the retries).
Result<OrderedJson> api_get_retry(const http::Client& http, const std::string& base, const std::string& token,
                                  const std::string& path, const ApiTimings& timings, StopSignal* stop = nullptr);

}  // namespace bv::sync
