#include "core/sync/api_get.h"

#include "core/log/log.h"

#include <thread>

namespace bv::sync {
namespace {
constexpr const char* kTarget = "brivane_windows::sync";
}

const char* reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

ApiResult api_get(const http::Client& http, const std::string& base, const std::string& token,
                  const std::string& path, const ApiTimings& timings) {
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
  nlohmann::ordered_json body;
  try {
    body = nlohmann::ordered_json::parse(resp->body);
  } catch (const std::exception& e) {
    out.error.message = std::string("json error: ") + e.what();
    out.error.status = static_cast<uint16_t>(status);
    return out;
  }
  if (status < 200 || status > 299) {
    std::string reason = reason_phrase(status);
    out.error.message = "http " + std::to_string(status) + (reason.empty() ? "" : " " + reason) + ": " +
                        body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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

Result<nlohmann::ordered_json> api_get_retry(const http::Client& http, const std::string& base,
                                             const std::string& token, const std::string& path,
                                             const ApiTimings& timings, StopSignal* stop) {
  std::string last = "api_get failed";
  for (int attempt = 1; attempt <= timings.tries; ++attempt) {
    ApiResult r = api_get(http, base, token, path, timings);
    if (r.ok()) return std::move(*r.value);
    last = r.error.message;
    log::warn(kTarget, "api_get " + path + " attempt " + std::to_string(attempt) + "/" +
                           std::to_string(timings.tries) + " failed: " + last);
    if (r.error.is_client_error() || attempt == timings.tries) break;
    Millis sleep = timings.retry_sleep[std::min<size_t>(attempt - 1, timings.retry_sleep.size() - 1)];
    if (stop ? stop->wait_for(sleep) : (std::this_thread::sleep_for(sleep), false)) break;
  }
  return Error(last);
}

}  // namespace bv::sync
