/*
 * Works out a randomised reconnect delay and tests whether a host accepts TCP connections.
 * probe_target() only parses the address with libcurl's URL functions, and its result is what
 * tcp_probe() takes. The probe blocks the calling thread while it resolves the name and tries the
 * addresses in turn.
 */
#include "core/sse/backoff.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>

namespace bv::sse {

uint64_t backoff_delay_ms(uint32_t attempt, const StreamTimings& t) {
  double base =
      static_cast<double>((attempt >= 1 && attempt <= 4 ? t.backoff_base[attempt - 1] : t.backoff_cap).count());
  // One generator per thread, seeded on first use, so concurrent callers need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  double spread = t.jitter * base;
  // Closed range [-spread, +spread].
  std::uniform_real_distribution<double> dist(-spread, std::nextafter(spread, spread + 1.0));
  double jitter = spread > 0 ? std::min(dist(rng), spread) : 0.0;
  double delay = std::max(base + jitter, static_cast<double>(t.backoff_floor.count()));
  return static_cast<uint64_t>(delay);
}

std::optional<ProbeTarget> probe_target(std::string_view base_address) {
  CURLU* url = curl_url();
  if (!url) return std::nullopt;
  std::optional<ProbeTarget> out;
  std::string text(base_address);
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    // Without the default-port flag, an address that names no port would fail here; with it, https
    // gives 443.
    if (curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      // getaddrinfo wants the bare literal: "[::1]" becomes "::1".
      std::string h = host;
      // An IPv6 literal comes bracketed.
      if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
      out = ProbeTarget{h, std::atoi(port)};
    }
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(url);
  return out;
}

bool tcp_probe(const ProbeTarget& target, Millis timeout) {
  using Steady = std::chrono::steady_clock;
  // One deadline for the whole probe: if lookup and the first address use 1000 of 3000 ms, the
  // next address gets at most 2000.
  const auto deadline = Steady::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string port = std::to_string(target.port);
  if (getaddrinfo(target.host.c_str(), port.c_str(), &hints, &list) != 0 || !list) return false;
  bool ok = false;
  for (addrinfo* ai = list; ai && !ok; ai = ai->ai_next) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Steady::now()).count();
    if (left <= 0) break;
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left)) == 1) {
        // poll() also reports a refused connection as ready, so SO_ERROR decides whether the
        // connect succeeded.
        int err = 0;
        socklen_t len = sizeof err;
        ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
    }
    ::close(fd);
  }
  freeaddrinfo(list);
  return ok;
}

}  // namespace bv::sse
