#include "app/logging/file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/logging/format.h"
#include "app/logging/redact.h"
#include "core/errno_text.h"

namespace bv::app::logging {
namespace {

constexpr size_t kWriteChunk = 1u << 20;
constexpr size_t kKeptCapacity = 4u << 20;

int64_t day_of(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::days>(t).time_since_epoch().count();
}

}  // namespace

FileSink::FileSink(std::filesystem::path dir, FileSinkOptions options)
    : dir_(std::move(dir)), options_(std::move(options)) {}

Result<std::shared_ptr<FileSink>> FileSink::open(const std::filesystem::path& dir, FileSinkOptions options) {
  std::shared_ptr<FileSink> sink(new FileSink(dir, std::move(options)));
  Status st = sink->open_day(day_of(sink->options_.now()));
  if (!st.ok()) return std::move(st).error();
  // The writer holds the sink alive: after a shutdown that ran out of time
  // the thread is detached and may still be writing.
  sink->thread_ = std::thread([self = sink] { self->run(); });
  return sink;
}

FileSink::~FileSink() {
  // Runs on the writer thread itself when it held the last reference.
  if (thread_.joinable()) thread_.detach();
  if (fd_ >= 0) ::close(fd_);
}

Status FileSink::open_day(int64_t day) {
  auto path = dir_ / ("bv.log." + utc_date(std::chrono::system_clock::time_point(std::chrono::days(day))));
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Error(errno_text(errno)).context("open " + path.string());
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  day_ = day;
  {
    std::lock_guard<std::mutex> lock(mu_);
    path_ = path;
  }
  return {};
}

bool FileSink::push(std::chrono::system_clock::time_point stamp, std::string_view line) {
  const int64_t day = day_of(stamp);
  bool was_empty;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ || queue_.lines.size() >= options_.max_lines ||
        queue_.bytes.size() + line.size() > options_.max_bytes) {
      ++dropped_;
      return false;
    }
    was_empty = queue_.lines.empty();
    queue_.bytes.append(line);
    queue_.lines.push_back({day, line.size()});
    ++pushed_;
  }
  // The writer only sleeps on an empty queue.
  if (was_empty) cv_.notify_one();
  return true;
}

// Writes out the masked lines; a failed write loses them (the writer goes on).
Status FileSink::write_out() {
  size_t done = 0;
  Status st;
  while (done < out_.size()) {
    ssize_t n = ::write(fd_, out_.data() + done, out_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      st = Error(errno_text(errno)).context("write log file");
      break;
    }
    done += static_cast<size_t>(n);
  }
  out_.clear();
  return st;
}

void FileSink::run() {
  // The RedactingWriter's inner writer is the batch buffer; its flush is the
  // one write of the batch.
  RedactingWriter writer(
      [this](std::string_view bytes) -> Status {
        out_.append(bytes);
        return {};
      },
      [this]() -> Status { return write_out(); });
  Batch batch;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return !queue_.lines.empty() || stopping_; });
    if (queue_.lines.empty() && stopping_) break;
    std::swap(batch, queue_);
    lock.unlock();
    // The log has nowhere to report its own failures: each is ignored on
    // purpose, the lines it concerns are lost and the writer goes on.
    size_t at = 0;
    for (const auto& line : batch.lines) {
      if (line.day != day_) {
        (void)writer.flush();
        (void)open_day(line.day);  // on failure keep writing to the old file
      }
      (void)writer.write(std::string_view(batch.bytes).substr(at, line.size));  // a failed line is lost; go on
      at += line.size;
      if (out_.size() >= kWriteChunk) (void)write_out();
    }
    (void)writer.flush();
    const size_t n = batch.lines.size();
    batch.bytes.clear();
    batch.lines.clear();
    if (batch.bytes.capacity() > kKeptCapacity) {  // give back what a burst grew
      batch.bytes.shrink_to_fit();
      batch.lines.shrink_to_fit();
    }
    lock.lock();
    written_ += n;
    idle_cv_.notify_all();
  }
  stopped_ = true;
  idle_cv_.notify_all();
}

bool FileSink::drain(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  uint64_t target = pushed_;
  return idle_cv_.wait_for(lock, timeout, [&] { return written_ >= target || stopped_; });
}

void FileSink::shutdown(std::chrono::milliseconds room_wait, std::chrono::milliseconds drain_wait) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (stopping_) {
      lock.unlock();
      if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
      return;
    }
    // Room for the stop request: the queue is unbounded for it, but give the
    // writer a moment when it is full, as a bounded channel would.
    if (queue_.lines.size() >= options_.max_lines) {
      idle_cv_.wait_for(lock, room_wait, [&] { return queue_.lines.size() < options_.max_lines; });
    }
    stopping_ = true;
  }
  cv_.notify_all();
  std::unique_lock<std::mutex> lock(mu_);
  bool done = idle_cv_.wait_for(lock, drain_wait, [&] { return stopped_; });
  lock.unlock();
  if (!thread_.joinable()) return;
  if (done) thread_.join();
  else thread_.detach();  // the process is ending; the writer must not hold it up
}

uint64_t FileSink::dropped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

std::filesystem::path FileSink::current_path() const {
  std::lock_guard<std::mutex> lock(mu_);
  return path_;
}

}  // namespace bv::app::logging
