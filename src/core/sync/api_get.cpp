/*
 * Sends authenticated GETs and turns the response into a JSON value or an error message, with the
 * HTTP status when a response came. api_get makes a single attempt; api_get_retry repeats it, logs
 * the failures and uses the recorded status to tell client errors from failures worth repeating.
 * Nothing is kept between calls.
 */
#include "core/sync/api_get.h"

#include "core/http/status.h"
#include "core/json/json.h"
#include "core/log/log.h"

#include <thread>

namespace bv::sync {
ApiResult api_get(const http::Client& http, const std::string& base, const std::string& token, const std::string& path,
                  const ApiTimings& timings) {
  ApiResult out;
  http::Request req;
  req.url = base + (path.rfind('/', 0) == 0 ? path : "/" + path);
  req.headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
  req.timeout = timings.request_timeout;
  auto resp = http.send(req);
  if (!resp) {
    out.error.message = "request error: " + resp.error().chain();
    return out;
  }
  const long status = resp->status;
  // Parsed before the status is checked, so a 404 with an HTML body is reported as a json error;
  // its status is still recorded, which stops the retries.
  auto parsed = json::parse_ordered(resp->body);
  if (!parsed) {
    out.error.message = "json error: " + parsed.error().message();
    out.error.status = static_cast<uint16_t>(status);
    return out;
  }
  OrderedJson body = std::move(parsed).value();
  if (status < 200 || status > 299) {
    const std::string_view reason = http::reason_phrase(status);
    out.error.message =
        "http " + std::to_string(status) + (reason.empty() ? "" : " " + std::string(reason)) + ": " + json::dump(body);
    out.error.status = static_cast<uint16_t>(status);
    return out;
  }
  if (body.is_object()) {
    auto data = body.find("data");
    if (data != body.end()) {
      out.value = *data;
      return out;
    }
  }
  out.value = std::move(body);
  return out;
}

Result<OrderedJson> api_get_retry(const http::Client& http, const std::string& base, const std::string& token,
                                  const std::string& path, const ApiTimings& timings, StopSignal* stop) {
  std::string last = "api_get failed";
  for (int attempt = 1; attempt <= timings.tries; ++attempt) {
    ApiResult r = api_get(http, base, token, path, timings);
    if (r.ok()) return std::move(*r.value);
    last = r.error.message;
    log::warn(kSyncTarget, "api_get " + path + " attempt " + std::to_string(attempt) + "/" +
                               std::to_string(timings.tries) + " failed: " + last);
    if (r.error.is_client_error() || attempt == timings.tries) break;
    // With the defaults the waits after attempts 1, 2 and 3 are 1000, 2000 and 4000 ms; a larger
    // tries would repeat the last one.
    Millis sleep = timings.retry_sleep[std::min<size_t>(attempt - 1, timings.retry_sleep.size() - 1)];
    // Without a stop signal the comma expression sleeps and yields false, so the loop goes on.
    if (stop ? stop->wait_for(sleep) : (std::this_thread::sleep_for(sleep), false)) break;
  }
  return Error(last);
}

}  // namespace bv::sync
