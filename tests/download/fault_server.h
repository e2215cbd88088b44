// A small HTTP/1.1 server on 127.0.0.1 for the faults a real server rarely
// shows on demand: bodies cut off mid-way, stalls, sequences of 5xx answers,
// slow or missing headers. Each connection gets its own thread and carries
// one request; the handler writes the raw answer itself. The server records
// every request and counts the connections open now.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback_http.h"
#include "core/clock.h"

namespace bv::testing {

class Conn {
 public:
  Conn(int fd, const StopSignal& released) : fd_(fd), released_(released) {}
  // Keeps the connection open, sending nothing, until the client closes it
  // or the server is released.
  void hold() {
    while (!released_.stopped()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char c;
        if (::recv(fd_, &c, 1, MSG_PEEK) <= 0) return;
      }
    }
  }
  // One piece of a chunked body; an empty piece ends the body.
  bool chunk(std::string_view piece) {
    if (piece.empty()) return send("0\r\n\r\n");
    char len[32];
    std::snprintf(len, sizeof len, "%zx\r\n", piece.size());
    return send(std::string(len) + std::string(piece) + "\r\n");
  }
  bool send(std::string_view bytes) { return send_all(fd_, bytes); }
  // Status line plus headers, then the body (Content-Length added unless
  // `headers` already names a length or `no_length`).
  bool answer(const std::string& status, const std::string& body, const std::string& headers = "",
              bool no_length = false) {
    std::string head = "HTTP/1.1 " + status + "\r\nConnection: close\r\n" + headers;
    if (!no_length && headers.find("Content-Length") == std::string::npos)
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return send(head + "\r\n" + body);
  }

 private:
  int fd_;
  const StopSignal& released_;
};

class FaultServer {
 public:
  using Handler = std::function<void(const HttpRequest&, Conn&)>;

  explicit FaultServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = listen_loopback(port_);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~FaultServer() {
    release_.stop();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accept_thread_.join();
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<HttpRequest> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  size_t count(const std::string& method) const {
    auto all = requests();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](auto& r) { return r.method == method; }));
  }
  int open_now() const {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(open_.size());
  }
  // Handlers that hold a connection wait here until the test (or the
  // server's end) lets them go.
  bool wait_release(Millis limit = Millis(120'000)) { return release_.wait_for(limit); }
  void release() { release_.stop(); }

 private:
  void accept_loop() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::lock_guard<std::mutex> lock(mu_);
      open_.push_back(c);
      threads_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    const HttpRequest r = parse_request_head(read_request_head(c));
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(r);
    }
    if (!r.method.empty()) {
      Conn conn(c, release_);
      handler_(r, conn);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_.erase(std::find(open_.begin(), open_.end(), c));
    }
    ::shutdown(c, SHUT_WR);
    ::close(c);
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  StopSignal release_;
  mutable std::mutex mu_;
  std::vector<HttpRequest> requests_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
};

}  // namespace bv::testing
