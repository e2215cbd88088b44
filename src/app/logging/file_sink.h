// The file output of the log: a bounded, lossy queue of formatted lines and
// one writer thread that masks each line and appends it to the day's file
// ("bv.log." + the UTC date), switching files at UTC midnight.
//
// Invariants: emitting threads never wait (a line that finds the queue full,
// by count or by bytes, is dropped); only the writer thread touches the file
// and its RedactingWriter; every line queued before shutdown() is written
// unless the drain time runs out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/error.h"

namespace bv::logging {

struct FileSinkOptions {
  size_t max_lines = 128'000;
  size_t max_bytes = 64u << 20;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

class FileSink {
 public:
  // Opens (appending) the day's file in `dir` and starts the writer thread.
  static Result<std::shared_ptr<FileSink>> open(const std::filesystem::path& dir, FileSinkOptions options = {});
  ~FileSink();

  // Queues one formatted line. False when it was dropped.
  bool push(std::string line);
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
  Status open_day(const std::string& date);
  void run();

  std::filesystem::path dir_;
  FileSinkOptions options_;

  mutable std::mutex mu_;
  std::condition_variable cv_;       // writer waits for lines
  std::condition_variable idle_cv_;  // drain() waits for the writer
  std::deque<std::string> queue_;
  size_t queued_bytes_ = 0;
  uint64_t dropped_ = 0;
  uint64_t pushed_ = 0;
  uint64_t written_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;

  // Writer thread only (after open()).
  FILE* file_ = nullptr;
  std::string date_;
  std::filesystem::path path_;
  std::thread thread_;
};

}  // namespace bv::logging
