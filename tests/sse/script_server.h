// A scriptable HTTP/1.1 server on loopback for the stream tests: each
// accepted connection is handed to the test's handler on a thread of its own,
// which writes whatever bytes, chunk boundaries, delays, hangs and closes the
// test needs. Requests are recorded.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../common/loopback_http.h"

namespace bv::test {

using bv::testing::HttpRequest;

class Conn {
 public:
  Conn(int fd, const std::atomic<bool>* stopping) : fd_(fd), stopping_(stopping) {}
  bool write(const std::string& bytes) { return bv::testing::send_all(fd_, bytes); }
  // Status line and headers of a stream answer (body until the connection closes).
  bool stream_head(int status = 200, const std::string& extra = "") {
    return write("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/event-stream\r\n"
                 "Cache-Control: no-cache\r\nConnection: close\r\n" + extra + "\r\n");
  }
  bool json(int status, const std::string& body) {
    return write("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }
  // Sleeps unless the server stops; returns false when it stopped.
  bool sleep(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      if (stopping_->load()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Waits until the peer closes the connection (or the server stops, or
  // `limit` passes). Returns true when the peer closed.
  bool wait_peer_close(std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    char buf[256];
    while (!stopping_->load() && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5) == 1) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return true;
      }
    }
    return false;
  }
  void close() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
  const std::atomic<bool>* stopping_;
};

class ScriptServer {
 public:
  using Handler = std::function<void(const HttpRequest&, Conn&)>;

  explicit ScriptServer(Handler handler, int port = 0) : handler_(std::move(handler)) { listen_on(port); }
  ~ScriptServer() {
    stopping_.store(true);
    close_listener();
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }

  // Stops accepting (the port is closed); open connections stay.
  void close_listener() {
    int fd = listen_fd_.exchange(-1);
    if (fd >= 0) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
    if (accept_thread_.joinable()) accept_thread_.join();
  }
  // Listens again on the same port.
  void reopen() { listen_on(port_); }

  std::vector<HttpRequest> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  // Accepted TCP connections (requests and bare probes).
  int accepts() const { return accepts_.load(); }
  size_t request_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_.size();
  }
  bool wait_requests(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
  }

 private:
  void listen_on(int port) {
    int fd = bv::testing::listen_loopback(port);
    if (fd < 0) throw std::runtime_error("listen failed");
    port_ = port;
    listen_fd_.store(fd);
    accept_thread_ = std::thread([this, fd] { accept_loop(fd); });
  }

  void accept_loop(int lfd) {
    for (;;) {
      pollfd p{lfd, POLLIN, 0};
      int r = ::poll(&p, 1, 10);
      if (listen_fd_.load() != lfd || stopping_.load()) return;
      if (r != 1) continue;
      int cfd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (cfd < 0) continue;
      int one = 1;
      ::setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      accepts_.fetch_add(1);
      std::lock_guard<std::mutex> lock(mu_);
      open_fds_.push_back(cfd);
      threads_.emplace_back([this, cfd] { serve(cfd); });
    }
  }

  void serve(int fd) {
    const std::string head = bv::testing::read_request_head(fd);
    if (head.find("\r\n\r\n") != std::string::npos) {
      const HttpRequest req = bv::testing::parse_request_head(head);
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(req);
      }
      cv_.notify_all();
      Conn conn(fd, &stopping_);
      handler_(req, conn);
    }
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(mu_);
    ::close(fd);
    open_fds_.remove(fd);
  }

  Handler handler_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepts_{0};
  std::atomic<int> listen_fd_{-1};
  int port_ = 0;
  std::thread accept_thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::list<int> open_fds_;
  std::list<std::thread> threads_;
  std::vector<HttpRequest> requests_;
};

}  // namespace bv::test
