// Setting up the diagnostic log: the day files under `logs`, standard error,
// one level filter for both, and masking on every line.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/logging/file_sink.h"
#include "app/logging/filter.h"
#include "core/error.h"

namespace bv::app::logging {

inline constexpr auto kLogRetention = std::chrono::seconds(604'800);

// The folder `logs` of the application data folder (a pure path join).
std::filesystem::path logs_dir(const std::filesystem::path& app_data_dir);

// Deletes the log files of `dir` last written before now - 7 days. A name
// counts as a log file when it is valid UTF-8, at least six bytes long, and
// begins with "bv.log" or contains "bv.log.". Every error is ignored.
void remove_old_logs(const std::filesystem::path& dir, std::chrono::system_clock::time_point now);

// Keeps the file output alive; releasing it writes out the queued lines and
// stops the writer thread (waiting at most 100 ms + 1 s).
class LogGuard {
 public:
  explicit LogGuard(std::shared_ptr<FileSink> sink) : sink_(std::move(sink)) {}
  ~LogGuard();
  LogGuard(const LogGuard&) = delete;
  LogGuard& operator=(const LogGuard&) = delete;

 private:
  std::shared_ptr<FileSink> sink_;
};

struct LoggingOptions {
  FileSinkOptions file;
  // Where the console copy goes (standard error normally).
  FILE* console = stderr;
};

// Creates the log folder, removes old files, opens the day's file and installs
// the process-wide subscriber (a no-op when one is installed already).
Result<std::unique_ptr<LogGuard>> init_logging(const std::filesystem::path& app_data_dir,
                                               const LoggingOptions& options = {});

// The fallback when init_logging failed: masked lines at level info on
// standard output only. Does nothing when a subscriber is installed already.
void install_fallback_logging();

// True when NO_COLOR is unset or empty.
bool color_wanted();

// Writes out what the file output has queued, waiting at most `timeout`.
// Used on the way out of the process (normal exit and panics).
void drain_log(std::chrono::milliseconds timeout);

}  // namespace bv::app::logging
