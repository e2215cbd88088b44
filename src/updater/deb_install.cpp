/*
 * Puts package bytes on disk, has two child programs inspect and install them, and cleans up
 * afterwards. install_deb drives the sequence: checks that need no files come first, then the
 * staged package and signature, then the control fields read through dpkg-deb, and last the
 * installer. Both programs go through one helper that blocks until the child has ended and returns
 * its raw wait status with the head of its output. No state survives between calls; the steps
 * share the staging folder, which install_deb deletes at the end.
 */
#include "updater/deb_install.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/errno_text.h"
#include "core/text/text.h"
#include "updater/deb_version.h"
#include "updater/minisign.h"

extern char** environ;

namespace bv::updater {
namespace {

constexpr size_t kOutputKept = 4096;

// write may take fewer bytes than asked, so the loop drops what was taken and continues with the
// rest; an interrupted call is repeated. Empty input succeeds without a call.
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

struct Finished {
  int status = 0;   // as waitpid gives it
  std::string out;  // at most kOutputKept bytes of each
  std::string err;
};

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Runs argv (no shell, standard input closed) and collects the start of its
// standard output and error. A start failure yields the errno of
// posix_spawnp as the error's text.
Result<Finished> run(const std::vector<std::string>& argv) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these descriptors out of programs that other threads start meanwhile; an
  // inherited write end would hold back the end-of-file awaited below.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Error(errno_text(errno)).context("pipe");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Saved first because close may overwrite errno.
    int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return Error(errno_text(e)).context("pipe");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // A child that reads standard input gets end-of-file at once instead of waiting for a terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Copies made by dup2 do not carry the close-on-exec flag, so descriptors 1 and 2 stay open in
  // the child.
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers refer to argv's own strings, so argv must stay unchanged until the spawn returns;
  // it must also hold at least the program name.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  // The parent gives up its write ends too: read reports end-of-file only once no write end is
  // open, so the loop below would otherwise hang.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return Error(errno_text(rc));
  }
  Finished f;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&f.out, &f.err};
  int open_fds = 2;
  char buf[4096];
  // Both pipes are drained together. Reading one to its end first could deadlock with a child that
  // is blocked on the other, full one.
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up sets revents as well, so a closed pipe reaches read, returns 0 and is retired;
      // poll ignores entries whose descriptor is negative.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      std::string& s = *sinks[i];
      // With 4000 bytes kept and 1000 read, 96 are appended. Later pieces are still read but
      // dropped, so that a talkative child does not block on a full pipe.
      if (s.size() < kOutputKept) s.append(buf, std::min(static_cast<size_t>(n), kOutputKept - s.size()));
    }
  }
  for (auto& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  // Closed pipes do not mean that the child has exited; this waits for its end and reaps it.
  while (::waitpid(pid, &f.status, 0) < 0) {
    if (errno != EINTR) return Error(errno_text(errno)).context("wait for " + argv[0]);
  }
  return f;
}

// waitpid is called without options, so a status that is no exit means death by a signal: "exit
// status 3" or "signal 9".
std::string exit_text(int status) {
  return WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                           : "signal " + std::to_string(WTERMSIG(status));
}

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string not_installed(const std::string& program) {
  const bool pkexec = std::filesystem::path(program).filename() == "pkexec";
  return "installer `" + program + "` is not installed" +
         (pkexec ? " (install the pkexec package and a polkit authentication agent)" : "");
}

// There is no quoting, so a word cannot contain a blank. Runs of blanks give no empty words: "  a
// b " yields "a" and "b".
std::vector<std::string> command_words(std::string_view command) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && command[i] == ' ') ++i;
    size_t end = command.find(' ', i);
    if (end == std::string_view::npos) end = command.size();
    if (end > i) words.emplace_back(command.substr(i, end - i));
    i = end;
  }
  return words;
}

// Directories can carry the execute bit too, hence the regular-file test. stat follows links, so a
// link to a program counts.
bool is_executable_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

bool looks_like_deb(std::string_view bytes) {
  // ar magic, then the first member header: a 16-byte name field.
  if (bytes.size() < 8 + 16 || bytes.substr(0, 8) != "!<arch>\n") return false;
  std::string_view name = bytes.substr(8, 16);
  if (name.substr(0, 13) != "debian-binary") return false;
  // The name fills 13 of its 16 bytes, so index 13 is in range; it must be followed by padding or
  // the "/" that some ar writers append.
  return name[13] == ' ' || name[13] == '/';
}

Status write_new_file(const std::filesystem::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  Status st = fd < 0 ? Status(Error(errno_text(errno))) : write_all(fd, bytes);
  if (fd >= 0) {
    // fsync brings out delayed write errors before success is reported. The first error is the one
    // kept, and close runs either way.
    if (st.ok() && ::fsync(fd) != 0) st = Error(errno_text(errno));
    if (::close(fd) != 0 && st.ok()) st = Error(errno_text(errno));
  }
  if (!st.ok()) return std::move(st).error().context("write " + file.string());
  return {};
}

Result<std::filesystem::path> stage_package(const std::filesystem::path& temp_root, std::string_view product,
                                            std::string_view version, std::string_view bytes) {
  const std::string stem = std::string(product) + "-" + std::string(version);
  std::string tmpl = (temp_root / (stem + "-updater-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so from here on tmpl names the real folder.
  if (!::mkdtemp(tmpl.data()))
    return Error(errno_text(errno)).context("create update folder under " + temp_root.string());
  std::filesystem::path file = std::filesystem::path(tmpl) / (stem + "-installer.deb");
  if (Status st = write_new_file(file, bytes); !st.ok()) {
    std::error_code ec;
    // On failure the caller gets no path to clean up, so the folder goes here; the error code
    // overload keeps a failed removal from hiding the write error.
    std::filesystem::remove_all(tmpl, ec);
    return std::move(st).error();
  }
  return file;
}

Result<DebControl> read_control(const std::filesystem::path& deb) {
  // The doubled backslashes leave the line breaks for dpkg-deb to expand, and "--" keeps a path
  // that starts with "-" from being read as an option.
  auto r = run({"dpkg-deb", "--show", "--showformat=${Package}\\n${Version}\\n${Architecture}\\n", "--", deb.string()});
  if (!r.ok()) return Error("the update package's control fields could not be read: dpkg-deb: " + r.error().message());
  if (!succeeded(r->status))
    return Error("the update package's control fields could not be read: " +
                 trimmed(r->err.empty() ? exit_text(r->status) : r->err));
  DebControl c;
  std::string* fields[3] = {&c.package, &c.version, &c.architecture};
  size_t at = 0;
  // Every field must end in a line break: "app\n1.2.0\namd64\n" is cut at 3, 9 and 15. Output that
  // stops earlier is an error, not an empty field.
  for (auto* f : fields) {
    size_t nl = r->out.find('\n', at);
    if (nl == std::string::npos) return Error("the update package's control fields could not be read");
    *f = r->out.substr(at, nl - at);
    at = nl + 1;
  }
  return c;
}

Status check_control(const DebControl& control, std::string_view package, std::string_view version) {
  if (control.package != package)
    return Error("the update package is `" + text::quote_head(control.package) + "`, not `" + std::string(package) +
                 "`");
  if (control.architecture != kDebArchitecture && control.architecture != "all")
    return Error("the update package is built for `" + text::quote_head(control.architecture) +
                 "`; this machine runs `" + kDebArchitecture + "`");
  const auto expected = debian_version(version);
  if (!expected)
    return Error("the update endpoint announced version `" + text::quote_head(version) +
                 "`, which no Debian package can carry");
  // The texts must match exactly: for 1.2.0-rc1 the package must say 1.2.0~rc1, and for 1.2.0 a
  // package at 1.2.0-1 is refused.
  if (control.version != *expected)
    return Error("the update package has version `" + text::quote_head(control.version) +
                 "` but the update endpoint announced version `" + text::quote_head(version) + "`" +
                 (*expected == version ? "" : " (`" + *expected + "` in a package)"));
  return {};
}

std::vector<std::string> installer_argv(std::string_view command, std::string_view version,
                                        const std::filesystem::path& signature, const std::filesystem::path& package) {
  std::vector<std::string> argv = command_words(command);
  // The installer receives the version as announced, not its Debian form.
  for (std::string a : {std::string("--version"), std::string(version), std::string("--signature"), signature.string(),
                        package.string()})
    argv.push_back(std::move(a));
  return argv;
}

Result<std::filesystem::path> find_installer(const std::string& program) {
  if (program.empty()) return Error("installer command is empty");
  if (program.find('/') != std::string::npos) {
    if (is_executable_file(program)) return std::filesystem::path(program);
    return Error(not_installed(program));
  }
  // The search posix_spawnp makes, with its default when PATH is unset.
  const char* env_path = std::getenv("PATH");
  std::string_view path = env_path ? env_path : "/bin:/usr/bin";
  while (true) {
    size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    // An empty PATH element stands for the current directory. For the last element colon is npos,
    // and substr then takes the whole remainder.
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return Error(not_installed(program));
}

Status run_installer(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error("installer command is empty");
  auto r = run(argv);
  if (!r.ok()) return Error("installer `" + argv[0] + "` could not be started: " + r.error().message());
  if (succeeded(r->status)) return {};
  std::string err = trimmed(r->err);
  return Error("installer `" + argv[0] + "` failed (" + exit_text(r->status) + ")" + (err.empty() ? "" : ": " + err));
}

Status install_deb(const DebInstall& what, std::string_view bytes) {
  if (!looks_like_deb(bytes)) return Error(kInvalidFormat);
  auto signature = minisign::base64_decode(what.signature);
  if (!signature.ok()) return std::move(signature).error();
  // Nothing is written when the installer cannot run.
  const auto words = command_words(what.installer_command);
  if (auto found = find_installer(words.empty() ? "" : words.front()); !found.ok()) return std::move(found).error();
  auto staged = stage_package(what.temp_root, what.product, what.version, bytes);
  if (!staged.ok()) return std::move(staged).error();
  // The lambda gathers every outcome after staging into one status, so each early return still
  // passes through the removal below.
  Status st = [&]() -> Status {
    const std::filesystem::path sig_file = staged->string() + ".minisig";
    if (Status written = write_new_file(sig_file, *signature); !written.ok()) return written;
    auto control = read_control(*staged);
    if (!control.ok()) return std::move(control).error();
    if (Status ok = check_control(*control, what.package_name, what.version); !ok.ok()) return ok;
    return run_installer(installer_argv(what.installer_command, what.version, sig_file, *staged));
  }();
  std::error_code ec;
  // A failed removal is ignored; the caller gets the status of the install itself.
  std::filesystem::remove_all(staged->parent_path(), ec);
  return st;
}

}  // namespace bv::updater
