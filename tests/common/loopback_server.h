// The tests' HTTP/1.1 server on 127.0.0.1 (port chosen by the system unless
// given). Each accepted connection gets a thread of its own; once a whole
// request head has arrived it is recorded and handed to the test's handler
// with the connection, and the handler writes whatever the test needs: whole
// answers, chunked bodies, event streams, stalls, hangs, closes mid-way.
// When the handler returns, the server ends its side of the connection and
// reads what the peer still sends until the peer closes (so an unread
// request body never turns the close into a reset).
//
// Thread rules: the handler runs on the connection's thread; every query
// may be called from any thread. The destructor releases held connections,
// ends open ones and joins every thread before the handler goes. Header-only.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "loopback_http.h"

namespace bv::testing {

// One accepted connection, as the handler sees it.
class Conn {
 public:
  Conn(int fd, StopSignal& released) : fd_(fd), released_(released) {}

  // Sends all of `bytes`; false once the connection failed.
  bool send(std::string_view bytes) { return send_all(fd_, bytes); }
  // Status line plus headers, then the body (Content-Length added unless
  // `headers` already names a length or `no_length`: then the body runs
  // until the connection closes).
  bool answer(const std::string& status, const std::string& body, const std::string& headers = "",
              bool no_length = false) {
    std::string head = "HTTP/1.1 " + status + "\r\nConnection: close\r\n" + headers;
    if (!no_length && headers.find("Content-Length") == std::string::npos)
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return send(head + "\r\n" + body);
  }
  bool json(int status, const std::string& body) {
    return answer(std::to_string(status) + " X", body, "Content-Type: application/json\r\n");
  }
  // Status line and headers of an event stream (its body runs until the
  // connection closes).
  bool stream_head(int status = 200, const std::string& extra = "") {
    return send("HTTP/1.1 " + std::to_string(status) +
                " X\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n" + extra +
                "\r\n");
  }
  // One piece of a chunked body; an empty piece ends the body.
  bool chunk(std::string_view piece) {
    if (piece.empty()) return send("0\r\n\r\n");
    char len[32];
    std::snprintf(len, sizeof len, "%zx\r\n", piece.size());
    return send(std::string(len) + std::string(piece) + "\r\n");
  }
  // Pauses the answer for `d` of real time; false when the server was
  // released first.
  bool sleep(std::chrono::milliseconds d) { return !released_.wait_for(d); }
  // Sends nothing until the peer closes the connection or the server is
  // released.
  void hold() {
    while (!released_.stopped() && !peer_closed(std::chrono::milliseconds(20))) {
    }
  }
  // Waits until the peer closes (true), or the server is released or
  // `limit` (a bound on a hang) passes (false). Reads and drops what comes.
  bool wait_peer_close(std::chrono::milliseconds limit = std::chrono::milliseconds(20'000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!released_.stopped() && std::chrono::steady_clock::now() < end) {
      if (peer_closed(std::chrono::milliseconds(5))) return true;
    }
    return false;
  }
  // Ends the connection both ways at once.
  void close() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  // Waits up to `slice` for input; true when the peer closed or the
  // connection failed. Input that arrives is dropped.
  bool peer_closed(std::chrono::milliseconds slice) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(slice.count())) <= 0) return false;
    char buf[256];
    return ::recv(fd_, buf, sizeof buf, 0) <= 0;
  }

  int fd_;
  StopSignal& released_;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const HttpRequest&, Conn&)>;

  explicit LoopbackServer(Handler handler, int port = 0) : handler_(std::move(handler)) { listen_on(port); }
  ~LoopbackServer() {
    release_.stop();
    close_listener();
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Stops accepting (the port is closed); open connections stay.
  void close_listener() {
    const int fd = listen_fd_.exchange(-1);
    if (fd >= 0) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
    if (accept_thread_.joinable()) accept_thread_.join();
  }
  // Listens again on the same port.
  void reopen() { listen_on(port_); }

  // Every whole request head received, in order.
  std::vector<HttpRequest> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  size_t request_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_.size();
  }
  size_t count(const std::string& method) const {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<size_t>(
        std::count_if(requests_.begin(), requests_.end(), [&](const HttpRequest& r) { return r.method == method; }));
  }
  bool wait_requests(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(30'000)) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
  }
  // Accepted TCP connections (requests and bare probes).
  int accepts() const { return accepts_.load(); }
  // Connections open now.
  int open_now() const {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(open_.size());
  }

  // Handlers that hold a connection wait here until the test (or the
  // server's end) lets them go; true once released.
  bool wait_release(std::chrono::milliseconds limit = std::chrono::milliseconds(120'000)) {
    return release_.wait_for(limit);
  }
  // Lets every held connection go (hold, sleep and wait_peer_close return)
  // for good.
  void release() { release_.stop(); }

 private:
  void listen_on(int port) {
    const int fd = listen_loopback(port);
    if (fd < 0) throw std::runtime_error("loopback listen failed");
    port_ = port;
    listen_fd_.store(fd);
    accept_thread_ = std::thread([this, fd] { accept_loop(fd); });
  }

  void accept_loop(int lfd) {
    for (;;) {
      pollfd p{lfd, POLLIN, 0};
      const int r = ::poll(&p, 1, 10);
      if (listen_fd_.load() != lfd) return;
      if (r != 1) continue;
      const int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      accepts_.fetch_add(1);
      std::lock_guard<std::mutex> lock(mu_);
      open_.push_back(c);
      threads_.emplace_back([this, c] { serve(c); });
    }
  }

  void serve(int c) {
    const std::string head = read_request_head(c);
    if (head.find("\r\n\r\n") != std::string::npos) {
      const HttpRequest req = parse_request_head(head);
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(req);
      }
      cv_.notify_all();
      Conn conn(c, release_);
      if (!req.method.empty()) handler_(req, conn);
    }
    ::shutdown(c, SHUT_WR);
    Conn(c, release_).hold();
    std::lock_guard<std::mutex> lock(mu_);
    open_.erase(std::find(open_.begin(), open_.end(), c));
    ::close(c);
  }

  Handler handler_;
  StopSignal release_;
  std::atomic<int> accepts_{0};
  std::atomic<int> listen_fd_{-1};
  int port_ = 0;
  std::thread accept_thread_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<HttpRequest> requests_;
  std::vector<int> open_;
  std::list<std::thread> threads_;
};

}  // namespace bv::testing
