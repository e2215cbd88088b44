// Shared parts of the updater suites: running a program, a minisign key made
// with the real minisign, a loopback release server whose answers a test
// writes piece by piece (or holds open), and a clock the test moves.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "core/clock.h"
#include "updater/minisign.h"

extern char** environ;

namespace bv::testing {

namespace fs = std::filesystem;

struct RunResult {
  int code = -1;
  std::string output;  // standard output and error
};

// Runs argv (no shell), standard input closed; collects its output.
inline RunResult run_program(const std::vector<std::string>& argv) {
  int p[2];
  if (::pipe(p) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_adddup2(&fa, p[1], 2);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  RunResult r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  if (rc != 0) return r;
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A key pair made by minisign (unencrypted), and signing and verifying with
// minisign itself.
class MinisignKey {
 public:
  MinisignKey() {
    auto r = run_program({"minisign", "-G", "-W", "-f", "-p", pub_path().string(), "-s", key_path().string()});
    if (r.code != 0) throw std::runtime_error("minisign -G: " + r.output);
  }
  fs::path pub_path() const { return dir_.path() / "key.pub"; }
  fs::path key_path() const { return dir_.path() / "key.key"; }
  // The build setting's form: base64 of the whole public-key file.
  std::string public_key_b64() const { return updater::minisign::base64_encode(read_file(pub_path())); }

  // The signature file's text for `data`; legacy signs the bytes themselves.
  std::string sign(std::string_view data, const std::string& trusted_comment, bool legacy = false) const {
    write_file(dir_.path() / "data", std::string(data));
    std::vector<std::string> argv{"minisign", "-S", "-s", key_path().string(), "-m", (dir_.path() / "data").string(),
                                  "-x", (dir_.path() / "data.minisig").string(), "-t", trusted_comment};
    if (legacy) argv.push_back("-l");
    auto r = run_program(argv);
    if (r.code != 0) throw std::runtime_error("minisign -S: " + r.output);
    return read_file(dir_.path() / "data.minisig");
  }

  // Whether `minisign -V` accepts the signature text for `data` with this key.
  bool minisign_accepts(std::string_view data, std::string_view signature_text) const {
    write_file(dir_.path() / "check", std::string(data));
    write_file(dir_.path() / "check.minisig", std::string(signature_text));
    auto r = run_program({"minisign", "-V", "-q", "-p", pub_path().string(), "-m", (dir_.path() / "check").string(),
                          "-x", (dir_.path() / "check.minisig").string()});
    return r.code == 0;
  }

 private:
  TempDir dir_{"bv-minisign"};
};

// A clock that moves only when the test moves it.
class ManualClock final : public Clock {
 public:
  int64_t now_ms() const override { return 1'800'000'000'000 + offset_ms_.load(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(offset_ms_.load()));
  }
  void advance(Millis d) { offset_ms_ += d.count(); }

 private:
  std::atomic<int64_t> offset_ms_{0};
};

// One HTTP/1.1 exchange as the server saw it.
struct SeenRequest {
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
};

// A loopback server (127.0.0.1, port chosen by the system); every connection
// gets its own thread and one answer, written by the route for its path.
class ReleaseServer {
 public:
  class Conn {
   public:
    explicit Conn(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}
    void write(std::string_view bytes) {
      while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
      }
    }
    // A whole answer with Content-Length.
    void answer(int status, const std::string& reason, const std::string& body,
                const std::string& extra_headers = "") {
      write("HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n" + extra_headers + "Connection: close\r\n\r\n" + body);
    }
    // Keeps the connection open, sending nothing, until the server stops or
    // the client goes away.
    void hang() {
      while (!stop_.load()) {
        char c;
        ssize_t n = ::recv(fd_, &c, 1, MSG_DONTWAIT);
        if (n == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }

   private:
    int fd_;
    const std::atomic<bool>& stop_;
  };
  using Route = std::function<void(Conn&)>;

  ReleaseServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_ = std::thread([this] { loop(); });
  }
  ~ReleaseServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accept_.join();
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& t : conns_) t.join();
  }

  void route(const std::string& path, Route r) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_[path] = std::move(r);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<SeenRequest> seen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  void loop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::lock_guard<std::mutex> lock(mu_);
      conns_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    SeenRequest seen;
    auto sp1 = req.find(' ');
    auto sp2 = req.find(' ', sp1 + 1);
    if (sp1 != std::string::npos && sp2 != std::string::npos) seen.path = req.substr(sp1 + 1, sp2 - sp1 - 1);
    for (size_t at = req.find("\r\n"); at != std::string::npos && at + 2 < req.size();) {
      size_t end = req.find("\r\n", at + 2);
      if (end == std::string::npos || end == at + 2) break;
      std::string line = req.substr(at + 2, end - at - 2);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        seen.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
      at = end;
    }
    Route r;
    {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(seen);
      auto it = routes_.find(seen.path);
      if (it != routes_.end()) r = it->second;
    }
    Conn conn(c, stop_);
    if (r) r(conn);
    else conn.answer(404, "Not Found", "{}");
    ::shutdown(c, SHUT_WR);
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::vector<SeenRequest> seen_;
  std::vector<std::thread> conns_;
  std::thread accept_;
};

}  // namespace bv::testing
