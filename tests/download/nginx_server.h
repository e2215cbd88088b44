// nginx on loopback for the tests and benchmarks of downloads: started on a
// free port with a configuration written into its own folder (prefix, pid,
// logs and temporary paths all inside), in the foreground without a master
// process, and stopped with the owner. Serves `root()`; files under
// root()/slow/ are sent at `slow_rate` per connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "../common/loopback_listener.h"

namespace bv::testing {

inline constexpr const char* kNginx = "/usr/sbin/nginx";

inline bool nginx_available() { return ::access(kNginx, X_OK) == 0; }

class NginxServer {
 public:
  // `dir` must exist and outlive the server.
  explicit NginxServer(const std::filesystem::path& dir, const std::string& slow_rate = "2m") : dir_(dir) {
    std::filesystem::create_directories(root() / "slow");
    std::filesystem::create_directories(dir_ / "tmp");
    for (int tries = 0; tries < 5 && pid_ <= 0; ++tries) launch(slow_rate);
    if (pid_ <= 0) throw std::runtime_error("nginx did not start; see " + (dir_ / "error.log").string());
  }
  ~NginxServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  std::filesystem::path root() const { return dir_ / "www"; }
  // One line per answered request: status "Range" "If-Range" body bytes.
  std::string access_log() const {
    std::ifstream in(dir_ / "access.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  static int free_port() {
    int port = 0;
    int fd = listen_loopback(port, 1);
    if (fd >= 0) ::close(fd);
    return port;
  }
  static bool accepting(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }
  void launch(const std::string& slow_rate) {
    port_ = free_port();
    const std::string d = dir_.string();
    std::ofstream(dir_ / "nginx.conf", std::ios::trunc)
        << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        << "error_log " << d << "/error.log warn;\npid " << d << "/nginx.pid;\n"
        << "events { worker_connections 64; }\n"
        << "http {\n  log_format t '$status \"$http_range\" \"$http_if_range\" $body_bytes_sent';\n"
        << "  access_log " << d << "/access.log t;\n"
        << "  client_body_temp_path " << d << "/tmp/body;\n  proxy_temp_path " << d << "/tmp/proxy;\n"
        << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
        << "  scgi_temp_path " << d << "/tmp/scgi;\n"
        << "  default_type application/octet-stream;\n  sendfile on;\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << root().string() << ";\n"
        << "    location /slow/ { limit_rate " << slow_rate << "; }\n  }\n}\n";
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(kNginx, kNginx, "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(), "-e", (d + "/error.log").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 600; ++i) {  // up to a minute on a busy machine
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return;  // it ended: the port was taken, try another
      if (accepting(port_)) {
        pid_ = pid;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace bv::testing
