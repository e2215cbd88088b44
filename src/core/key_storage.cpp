/*
 * Draws key bytes from the kernel and puts files in place under their final name only once their
 * content is synced. Both loops carry on after a short count and retry when a signal interrupts
 * the call. When a later step fails, the temporary file is unlinked before the error is returned.
 */
#include "core/key_storage.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/errno_text.h"

namespace bv {
namespace {

// Takes the error number as an argument because the clean-up calls made before it may overwrite
// errno.
Error io_error(const std::string& what, const std::filesystem::path& p, int e) {
  return Error(errno_text(e)).context(what + " " + p.string());
}

}  // namespace

Result<KeyBytes> random_key() {
  KeyBytes key{};
  size_t got = 0;
  while (got < key.size()) {
    ssize_t n = getrandom(key.data() + got, key.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error("getrandom failed: " + errno_text(errno));
    }
    got += static_cast<size_t>(n);
  }
  return key;
}

Status write_new_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::string tmp_name = path.string() + ".tmp-XXXXXX";
  // mkostemp fills in the X's in place, so `tmp` is built after it. The file sits beside `path`
  // because link() cannot cross file systems.
  int fd = ::mkostemp(tmp_name.data(), O_CLOEXEC);  // a fresh name, mode 0600
  std::filesystem::path tmp = tmp_name;
  if (fd < 0) return io_error("create", tmp, errno);
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return io_error("write", tmp, e);
    }
    off += static_cast<size_t>(n);
  }
  // Syncing before the link keeps a crash from leaving the final name on incomplete content.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return io_error("sync", tmp, e);
  }
  ::close(fd);
  // link() never replaces an existing file, unlike rename().
  if (::link(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return io_error("link", path, e);
  }
  ::unlink(tmp.c_str());
  std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The file is already in place here, so a folder that cannot be opened does not fail the call.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace bv
