/*
 * Installs a staged package from a private copy. root_install makes the work folder, install_copy
 * reads the user's files once, writes the package into the folder, and runs its checks and the
 * installer on that copy, and the folder is then removed. parse_root_request supplies the request
 * from the command line. The checks must follow the copying, since the user's files can change at
 * any time.
 */
#include "updater/root_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/errno_text.h"
#include "updater/deb_install.h"
#include "updater/minisign.h"
#include "updater/updater.h"

namespace bv::updater {
namespace {

constexpr uint64_t kMaxSignatureBytes = uint64_t{64} * 1024;

// The whole of one regular file, read through a single open file, so that a
// rename or a link swapped in afterwards is not seen.
Result<std::string> read_once(const std::filesystem::path& file, std::optional<uid_t> owner, uint64_t max_bytes) {
  const std::string what = "read " + file.string();
  // O_NOFOLLOW refuses a link as the last path component, and O_NONBLOCK keeps the open from
  // waiting on a FIFO before the type check can refuse it.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Error(errno_text(errno)).context(what);
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asked of the open descriptor, not the path, so type, owner and size belong to the file that is
  // read.
  if (::fstat(fd, &st) != 0) return Error(errno_text(errno)).context(what);
  if (!S_ISREG(st.st_mode)) return Error(what + ": not a regular file");
  if (owner && st.st_uid != *owner) return Error(what + ": not a file of the calling user");
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return Error(what + ": too large");
  std::string bytes;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(errno_text(errno)).context(what);
    }
    if (n == 0) break;
    // Counted again while reading, because the file can grow after fstat.
    if (bytes.size() + static_cast<size_t>(n) > max_bytes) return Error(what + ": too large");
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

// Checks and installs the copy in `folder` (made by the caller).
Status install_copy(const RootInstallConfig& config, const RootRequest& request, const std::filesystem::path& folder) {
  auto package = read_once(request.package, config.owner, config.max_package_bytes);
  if (!package.ok()) return std::move(package).error();
  auto signature = read_once(request.signature, config.owner, kMaxSignatureBytes);
  if (!signature.ok()) return std::move(signature).error();
  const std::filesystem::path copy = folder / (config.package_name + ".deb");
  if (Status st = write_new_file(copy, *package); !st.ok()) return st;
  // Readable by every account, as is the 0755 folder around it, so an installer step running under
  // another user can open the copy.
  if (::chmod(copy.c_str(), 0644) != 0) return Error(errno_text(errno)).context("chmod " + copy.string());
  package = std::string();
  if (config.after_copy) config.after_copy(copy);

  // From here on only the copy counts.
  auto bytes = read_once(copy, std::nullopt, config.max_package_bytes);
  if (!bytes.ok()) return std::move(bytes).error();
  if (!looks_like_deb(*bytes)) return Error(kInvalidFormat);
  // The staged signature holds the decoded file text, while verify_package expects base64, so it
  // is encoded again.
  if (Status st =
          minisign::verify_package(config.public_key, minisign::base64_encode(*signature), *bytes, request.version);
      !st.ok())
    return Error(format_updater_error({st.error().message(), true}));
  bytes = std::string();
  // The control fields are read only after the signature has passed.
  auto control = read_control(copy);
  if (!control.ok()) return std::move(control).error();
  if (Status st = check_control(*control, config.package_name, request.version); !st.ok()) return st;
  std::vector<std::string> argv = config.installer;
  argv.push_back(copy.string());
  return run_installer(argv);
}

}  // namespace

std::optional<RootRequest> parse_root_request(const std::vector<std::string>& args) {
  RootRequest r;
  bool have_version = false, have_signature = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option in last place has no value, so it falls to the next branch and is refused. A
    // repeated option keeps its last value, and a value may itself begin with "--".
    if ((a == "--version" || a == "--signature") && i + 1 < args.size()) {
      (a == "--version" ? have_version : have_signature) = true;
      if (a == "--version") r.version = args[++i];
      else r.signature = args[++i];
    } else if (a.rfind("--", 0) == 0 || !r.package.empty() || a.empty()) {
      return std::nullopt;
    } else {
      r.package = a;
    }
  }
  // An empty version must be refused here, because verify_package skips the signed-version rule
  // for one.
  if (!have_version || !have_signature || r.version.empty() || r.signature.empty() || r.package.empty())
    return std::nullopt;
  return r;
}

Status root_install(const RootInstallConfig& config, const RootRequest& request) {
  // mkdtemp replaces the six X characters in place, so `tmpl` holds the real folder name
  // afterwards.
  std::string tmpl = (config.work_root / (config.package_name + "-install-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data()))
    return Error(errno_text(errno)).context("create install folder under " + config.work_root.string());
  const std::filesystem::path folder = tmpl;
  Status st = ::chmod(folder.c_str(), 0755) == 0 ? install_copy(config, request, folder)
                                                 : Status(Error(errno_text(errno)).context("chmod " + tmpl));
  std::error_code ec;
  // The error code keeps a failed removal from throwing or from replacing the install's result in
  // `st`.
  std::filesystem::remove_all(folder, ec);
  return st;
}

}  // namespace bv::updater
