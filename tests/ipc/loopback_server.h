// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) that
// answers each request from a handler, one connection at a time, and closes
// the connection after each answer.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "common/loopback_http.h"

namespace bv::testing {

struct RawAnswer {
  std::string head;  // status line and headers, without the blank line
  std::string body;
};

class LoopbackServer {
 public:
  using Handler = std::function<RawAnswer(const std::string& path)>;
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = listen_loopback(port_, 16);
    thread_ = std::thread([this] { loop(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_.load(); }

 private:
  void loop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      const HttpRequest req = parse_request_head(read_request_head(c));
      requests_++;
      RawAnswer a = handler_(req.target);
      send_all(c, a.head + "\r\nConnection: close\r\n\r\n" + a.body);
      ::shutdown(c, SHUT_WR);
      char buf[4096];
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }
  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace bv::testing
