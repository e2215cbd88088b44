#include "app/logging/file_sink.h"

#include <cerrno>
#include <cstring>

#include "app/logging/format.h"
#include "app/logging/redact.h"

namespace bv::logging {

FileSink::FileSink(std::filesystem::path dir, FileSinkOptions options)
    : dir_(std::move(dir)), options_(std::move(options)) {}

Result<std::shared_ptr<FileSink>> FileSink::open(const std::filesystem::path& dir, FileSinkOptions options) {
  std::shared_ptr<FileSink> sink(new FileSink(dir, std::move(options)));
  Status st = sink->open_day(utc_date(sink->options_.now()));
  if (!st.ok()) return std::move(st).error();
  // The writer holds the sink alive: after a shutdown that ran out of time
  // the thread is detached and may still be writing.
  sink->thread_ = std::thread([self = sink] { self->run(); });
  return sink;
}

FileSink::~FileSink() {
  // Runs on the writer thread itself when it held the last reference.
  if (thread_.joinable()) thread_.detach();
  if (file_) std::fclose(file_);
}

Status FileSink::open_day(const std::string& date) {
  auto path = dir_ / ("bv.log." + date);
  FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return Error(std::strerror(errno)).context("open " + path.string());
  if (file_) std::fclose(file_);
  file_ = f;
  date_ = date;
  {
    std::lock_guard<std::mutex> lock(mu_);
    path_ = path;
  }
  return {};
}

bool FileSink::push(std::string line) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ || queue_.size() >= options_.max_lines || queued_bytes_ + line.size() > options_.max_bytes) {
      ++dropped_;
      return false;
    }
    queued_bytes_ += line.size();
    queue_.push_back(std::move(line));
    ++pushed_;
  }
  cv_.notify_one();
  return true;
}

void FileSink::run() {
  RedactingWriter writer(
      [this](std::string_view bytes) -> Status {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
          return Error(std::strerror(errno)).context("write log file");
        return {};
      },
      [this]() -> Status {
        if (std::fflush(file_) != 0) return Error(std::strerror(errno)).context("flush log file");
        return {};
      });
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    if (queue_.empty() && stopping_) break;
    std::deque<std::string> batch;
    batch.swap(queue_);
    queued_bytes_ = 0;
    lock.unlock();
    for (auto& line : batch) {
      std::string date = utc_date(options_.now());
      if (date != date_) (void)open_day(date);  // on failure keep writing to the old file
      (void)writer.write(line);                 // a failed line is lost; go on
    }
    (void)writer.flush();
    lock.lock();
    written_ += batch.size();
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
    if (queue_.size() >= options_.max_lines) {
      idle_cv_.wait_for(lock, room_wait, [&] { return queue_.size() < options_.max_lines; });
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

}  // namespace bv::logging
