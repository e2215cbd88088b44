// The host's HTTP client over libcurl.
//
// One Client owns a libcurl share handle, so every request made through it
// shares one connection pool. Only http and https are ever fetched (also on
// redirects). Modules that drive libcurl themselves (the stream engine's multi
// loop, download transfers) call configure() on their easy handles to get the
// same protocols, time-outs and pool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "build_config.h"
#include "core/clock.h"
#include "core/error.h"

typedef void CURL;

namespace bv::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Overall time limit of this request; none when absent.
  std::optional<Millis> timeout;
  bool follow_redirects = true;
};

struct Response {
  long status = 0;
  Headers headers;  // names lower-cased, in arrival order (last response only)
  std::string body;

  // The last header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  bool success() const { return status >= 200 && status < 300; }
};

struct ClientOptions {
  Millis connect_timeout{10'000};
  // Pooled connections idle for longer than this are not reused.
  Millis idle_timeout{30'000};
  // Default overall time limit of each request (none when absent).
  std::optional<Millis> timeout;
  std::string user_agent = build::kProductName;
};

// Called with each piece of the body as it arrives; return false to abort the
// transfer (the request then fails with "aborted").
using BodySink = std::function<bool(std::string_view chunk)>;
// Called once the status line and headers of the final response are known;
// return false to abort before the body.
using HeadSink = std::function<bool(const Response& head)>;

class Client {
 public:
  static Result<std::shared_ptr<Client>> create(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const { return options_; }

  // Performs a request and collects the whole body. Fails on a transport
  // error ("connect: ...", "timeout", ...); any HTTP status is a success here.
  Result<Response> send(const Request& request) const;

  // Performs a request, handing the body to `on_body` piece by piece instead
  // of collecting it. The returned Response has an empty body.
  Result<Response> stream(const Request& request, const HeadSink& on_head, const BodySink& on_body) const;

  // Applies the client's protocols, time-outs, pool and user agent to an easy
  // handle that the caller drives itself.
  void configure(CURL* easy) const;

 private:
  explicit Client(ClientOptions options);
  struct Shared;
  ClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

// True when a header value is safe to send: no control characters (CR, LF,
// NUL and the rest of C0, DEL). Tokens from outside are checked with this
// before they reach a header.
bool header_value_ok(std::string_view value);

}  // namespace bv::http
