#include "updater/deb_install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errno_text.h"

extern char** environ;

namespace bv::updater {
namespace {

constexpr size_t kStderrKept = 4096;


Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

bool looks_like_deb(std::string_view bytes) {
  // ar magic, then the first member header: a 16-byte name field.
  if (bytes.size() < 8 + 16 || bytes.substr(0, 8) != "!<arch>\n") return false;
  std::string_view name = bytes.substr(8, 16);
  if (name.substr(0, 13) != "debian-binary") return false;
  return name[13] == ' ' || name[13] == '/';
}

Result<std::filesystem::path> stage_package(const std::filesystem::path& temp_root, std::string_view product,
                                            std::string_view version, std::string_view bytes) {
  const std::string stem = std::string(product) + "-" + std::string(version);
  std::string tmpl = (temp_root / (stem + "-updater-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return Error(errno_text(errno)).context("create update folder under " + temp_root.string());
  std::filesystem::path file = std::filesystem::path(tmpl) / (stem + "-installer.deb");
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error(errno_text(errno)).context("create " + file.string());
  Status st = write_all(fd, bytes);
  if (st.ok() && ::fsync(fd) != 0) st = Error(errno_text(errno));
  if (::close(fd) != 0 && st.ok()) st = Error(errno_text(errno));
  if (!st.ok()) return std::move(st).error().context("write " + file.string());
  return file;
}

std::vector<std::string> installer_argv(std::string_view command, const std::filesystem::path& package) {
  std::vector<std::string> argv;
  size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && command[i] == ' ') ++i;
    size_t end = command.find(' ', i);
    if (end == std::string_view::npos) end = command.size();
    if (end > i) argv.emplace_back(command.substr(i, end - i));
    i = end;
  }
  argv.push_back(package.string());
  return argv;
}

Status run_installer(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error("installer command is empty");
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Error(errno_text(errno)).context("installer pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(err_pipe[0]);
    return Error("installer `" + argv[0] + "` could not be started: " + errno_text(rc));
  }
  std::string err;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (err.size() < kStderrKept) err.append(buf, std::min(static_cast<size_t>(n), kStderrKept - err.size()));
  }
  ::close(err_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error(errno_text(errno)).context("wait for installer");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' ')) err.pop_back();
  std::string what = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                       : "signal " + std::to_string(WTERMSIG(status));
  return Error("installer `" + argv[0] + "` failed (" + what + ")" + (err.empty() ? "" : ": " + err));
}

Status install_deb(const std::filesystem::path& temp_root, std::string_view product, std::string_view version,
                   std::string_view bytes, std::string_view installer_command) {
  if (!looks_like_deb(bytes)) return Error(kInvalidFormat);
  auto staged = stage_package(temp_root, product, version, bytes);
  if (!staged.ok()) return std::move(staged).error();
  return run_installer(installer_argv(installer_command, *staged));
}

}  // namespace bv::updater
