/*
 * Remembers the first damage error of a run and carries it to the next start through a small text
 * mark beside the store. Tripping the latch keeps the error in memory, then writes the mark with
 * the store's device and inode, the error code and its text. At the next open check_damage_mark
 * compares that identity with the file now in place: a match gives the error back, while a mark
 * for a file no longer there is cleared after the side files are moved away. The writer and the
 * reader of the mark share one line layout and must change together.
 */
#include "core/db/damage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/db/sqlite.h"
#include "core/log/log.h"

namespace bv::db {
namespace {

constexpr const char* kMarkHeader = "bv store damage 1";

// Identifies the file itself, not its name: a rename within a file system keeps the pair, while a
// copy gets another inode. This lets a mark tell the damaged file from a replacement under the
// same path.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
};

// Any failure of stat gives no identity, not just a missing file.
std::optional<FileId> file_id(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// One line of text: line feeds and carriage returns become blanks.
std::string one_line(std::string s) {
  // The mark gives the error text a single line, so a line break inside it would cut the text
  // short when read back.
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// Writes `body` to `path` through a temporary file, synced before the rename.
Status write_durably(const std::filesystem::path& path, const std::string& body) {
  const std::filesystem::path tmp = path.string() + ".tmp";
  // Truncation discards what an interrupted earlier write may have left under the temporary name.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error(std::error_code(errno, std::generic_category()).message()).context("create " + tmp.string());
  size_t done = 0;
  while (done < body.size()) {
    const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    // A signal may interrupt the call before anything is written; the same bytes are then tried
    // again. A short write is no error and continues from `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first because close may change errno.
      const int err = errno;
      ::close(fd);
      return Error(std::error_code(err, std::generic_category()).message()).context("write " + tmp.string());
    }
    done += static_cast<size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced) return Error("fsync failed").context("write " + tmp.string());
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return Error(ec.message()).context("rename " + tmp.string());
  return {};
}

std::string utc_stamp() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  return stamp;
}

}  // namespace

std::filesystem::path damage_mark_path(const std::filesystem::path& file) { return file.string() + ".damage"; }

DamageLatch::DamageLatch(std::filesystem::path file) : file_(std::move(file)) {}

// The lock is held through the file write, so a second thread waits and then finds the latch set.
// The error is kept before the mark is tried: if the mark cannot be written, the latch still holds
// for this run.
void DamageLatch::trip(const Error& e) {
  std::lock_guard<std::mutex> lock(mu_);
  if (first_) return;
  first_ = e;
  log::error(kStoreTarget, "message store damaged, no more writes this run: " + file_.string() + ": " + e.chain());
  const auto id = file_id(file_);
  if (!id) {
    log::error(kStoreTarget, "damage mark not written: " + file_.string() + " cannot be read");
    return;
  }
  std::ostringstream body;
  body << kMarkHeader << '\n' << id->dev << ' ' << id->ino << '\n' << e.code() << '\n' << one_line(e.root()) << '\n';
  if (Status s = write_durably(damage_mark_path(file_), body.str()); !s)
    log::error(kStoreTarget, "damage mark not written: " + s.error().chain());
}

std::optional<Error> DamageLatch::damage() const {
  std::lock_guard<std::mutex> lock(mu_);
  return first_;
}

// Gives an error when the mark names the present file, or when the mark is unreadable but a file
// stands there. With no mark, or a mark left from a file that is gone or replaced, opening may go
// on.
std::optional<Error> check_damage_mark(const std::filesystem::path& file) {
  const std::filesystem::path mark = damage_mark_path(file);
  std::ifstream in(mark);
  if (!in) return std::nullopt;
  std::string header, text;
  unsigned long long dev = 0, ino = 0;
  int code = 0;
  std::getline(in, header);
  in >> dev >> ino >> code;
  // Reading the code stops before its line feed; without this skip the next getline would return
  // an empty text.
  in.ignore(1);
  std::getline(in, text);
  // A mark cut off after the code also counts as unreadable, because the last getline then fails.
  const bool readable = header == kMarkHeader && !in.fail();
  const auto id = file_id(file);
  if (readable && id && static_cast<unsigned long long>(id->dev) == dev &&
      static_cast<unsigned long long>(id->ino) == ino)
    return Error(text, is_damage_code(code) ? code : kPageAuthFailedCode).context(kDamagedText);
  if (!readable && id) {
    // A mark we cannot read still stands for the file beside it.
    return Error("damage recorded in " + mark.string(), kPageAuthFailedCode).context(kDamagedText);
  }
  // The damaged file is gone from this place: its log and shared-memory
  // files must not be replayed into whatever store takes its place.
  in.close();
  const std::string stamp = utc_stamp();
  std::error_code ec;
  for (const char* side : {"-wal", "-shm"}) {
    const std::filesystem::path from = file.string() + side;
    // symlink_status does not follow links, so even a dangling link under this name is moved.
    if (std::filesystem::symlink_status(from, ec).type() == std::filesystem::file_type::not_found) continue;
    const std::filesystem::path to = from.string() + ".damaged-" + stamp;
    std::filesystem::rename(from, to, ec);
    if (ec) log::error(kStoreTarget, "cannot move aside " + from.string() + ": " + ec.message());
    else log::warn(kStoreTarget, from.string() + " of a damaged store moved aside to " + to.string());
  }
  // Removed last: if the process stops during the moves, the mark is still there and the next open
  // does them again.
  std::filesystem::remove(mark, ec);
  return std::nullopt;
}

}  // namespace bv::db
