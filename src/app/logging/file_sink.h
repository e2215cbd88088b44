// The file output of the log: a bounded, lossy queue of formatted lines and
// one writer thread that masks each line and appends it to the file of the
// line's own UTC day ("bv.log." + the date of its time stamp), so a line
// stamped just before midnight lands in that day's file however late the
// writer gets to it.
//
// Invariants: emitting threads never wait for the disk (a line that finds the
// queue full, by count or by bytes, is dropped) and only hold the queue's lock
// for one copy of the line into a shared byte buffer, with no allocation once
// the buffers have grown; only the writer thread touches the file and its
// RedactingWriter; the writer swaps the queued buffer for its own, masks the
// whole batch into one buffer and writes it with one system call (more only
// past 1 MiB or at a change of day); every line queued before shutdown() is
// written unless the drain time runs out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"

namespace bv::app::logging {

struct FileSinkOptions {
  size_t max_lines = 128'000;
  size_t max_bytes = 64u << 20;
  // The clock that picks the file opened at start (lines go by their own stamp).
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

class FileSink {
 public:
  // Opens (appending) the day's file in `dir` and starts the writer thread.
  static Result<std::shared_ptr<FileSink>> open(const std::filesystem::path& dir, FileSinkOptions options = {});
  ~FileSink();

  // Queues one formatted line stamped `stamp`. False when it was dropped.
  bool push(std::chrono::system_clock::time_point stamp, std::string_view line);
  // Waits until everything queued so far is written and flushed, at most
  // `timeout`. True when it was.
  bool drain(std::chrono::milliseconds timeout);
  // Stops the writer: waits at most `room_wait` for room for the stop request
  // and at most `drain_wait` for the queued lines to be written.
  void shutdown(std::chrono::milliseconds room_wait = std::chrono::milliseconds(100),
                std::chrono::milliseconds drain_wait = std::chrono::milliseconds(1000));
  uint64_t dropped() const;
  std::filesystem::path current_path() const;

 private:
  FileSink(std::filesystem::path dir, FileSinkOptions options);
  // Queued lines: their bytes back to back, and each one's day and length.
  struct Batch {
    struct Line {
      int64_t day;  // days since the epoch, UTC
      size_t size;
    };
    std::string bytes;
    std::vector<Line> lines;
  };
  Status open_day(int64_t day);
  Status write_out();
  void run();

  std::filesystem::path dir_;
  FileSinkOptions options_;

  mutable std::mutex mu_;
  std::condition_variable cv_;       // writer waits for lines
  std::condition_variable idle_cv_;  // drain() waits for the writer
  Batch queue_;
  uint64_t dropped_ = 0;
  uint64_t pushed_ = 0;
  uint64_t written_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;

  // Writer thread only (after open()).
  int fd_ = -1;
  int64_t day_ = 0;
  std::string out_;  // masked lines not yet written
  std::filesystem::path path_;
  std::thread thread_;
};

}  // namespace bv::app::logging
