// Shared parts of the updater suites: running a program, a minisign key made
// with the real minisign, a loopback release server (the download suite's
// fault server, routed by path) whose answers a test writes piece by piece
// or holds open, and a clock the test moves.
#pragma once

#include <fcntl.h>
#include <spawn.h>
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

#include "common/hand_clock.h"
#include "common/loopback_server.h"
#include "common/temp_dir.h"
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
    std::vector<std::string> argv{"minisign", "-S",
                                  "-s",       key_path().string(),
                                  "-m",       (dir_.path() / "data").string(),
                                  "-x",       (dir_.path() / "data.minisig").string(),
                                  "-t",       trusted_comment};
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

// A Debian package built by dpkg-deb with the given control fields and a
// payload file of `payload_bytes` bytes (stored uncompressed, so the package
// is at least that large).
inline std::string make_deb(const fs::path& dir, const std::string& package, const std::string& version,
                            const std::string& arch, size_t payload_bytes = 20'000) {
  const fs::path root = dir / ("deb-" + package + "-" + version + "-" + arch);
  fs::create_directories(root / "DEBIAN");
  fs::create_directories(root / "usr/share" / package);
  write_file(root / "DEBIAN/control", "Package: " + package + "\nVersion: " + version + "\nArchitecture: " + arch +
                                          "\nMaintainer: Test <test@example.invalid>\nDescription: test package\n");
  std::string payload(payload_bytes, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + (i * 7919) % 26);
  write_file(root / "usr/share" / package / "payload", payload);
  const fs::path out = dir / (root.filename().string() + ".deb");
  auto r = run_program({"dpkg-deb", "--root-owner-group", "-Znone", "--build", root.string(), out.string()});
  if (r.code != 0) throw std::runtime_error("dpkg-deb --build: " + r.output);
  return read_file(out);
}

// The loopback server with one route per path (404 for the rest).
class ReleaseServer {
 public:
  using Route = std::function<void(Conn&)>;

  ReleaseServer() : server_([this](const HttpRequest& r, Conn& c) { dispatch(r, c); }) {}
  void route(const std::string& path, Route r) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_[path] = std::move(r);
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  std::vector<HttpRequest> seen() const { return server_.requests(); }

 private:
  void dispatch(const HttpRequest& req, Conn& c) {
    Route r;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = routes_.find(req.target);
      if (it != routes_.end()) r = it->second;
    }
    if (r) r(c);
    else c.answer("404 Not Found", "{}");
  }

  std::mutex mu_;
  std::map<std::string, Route> routes_;
  LoopbackServer server_;  // last: its threads end before the routes go
};

}  // namespace bv::testing
