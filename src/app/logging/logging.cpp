/*
 * Runs the process-wide log: one subscriber formats each event and hands it to the file output, a
 * console stream, or both. init_logging prepares the folder, drops old files, opens the sink and
 * installs the subscriber, which shares that sink with the returned LogGuard.
 * install_fallback_logging installs one without a file. g_host remembers the installed subscriber
 * so that drain_log can reach its sink.
 */
#include "app/logging/logging.h"

#include <atomic>
#include <cstdlib>

#include "app/logging/format.h"
#include "app/logging/redact.h"
#include "core/log/log.h"

namespace bv::app::logging {
namespace {

// The process-wide subscriber: the file output (optional), a console stream
// and the filter. Installed once and never freed (the facility outlives every
// thread that may still log while the process ends).
class HostSubscriber final : public log::Subscriber {
 public:
  HostSubscriber(LevelFilter filter, std::shared_ptr<FileSink> file, FILE* console, bool color)
      : filter_(std::move(filter)), file_(std::move(file)), console_(console), color_(color) {}

  bool enabled(log::Level level, std::string_view target) const override { return filter_.enabled(level, target); }

  void event(log::Level level, std::string_view target, std::string_view message, const log::Fields& fields) override {
    // Read once, so that the file and console copies of an event carry the same time.
    auto now = std::chrono::system_clock::now();
    // One formatting buffer per thread, reused: no allocation once grown.
    thread_local std::string line, masked;
    if (file_) {
      line.clear();
      append_line(line, now, level, target, message, fields, false);
      file_->push(now, line);
    }
    if (console_) {
      // Masked on the emitting thread into a buffer of its own, as a fresh
      // RedactingWriter per event would be: no buffer is shared between threads.
      line.clear();
      append_line(line, now, level, target, message, fields, color_);
      masked.clear();
      append_masked(line, masked);
      // A single fwrite per line: stdio locks the stream for each call, so lines from several
      // threads do not mix.
      std::fwrite(masked.data(), 1, masked.size(), console_);
      std::fflush(console_);
    }
  }

  const std::shared_ptr<FileSink>& file() const { return file_; }

 private:
  LevelFilter filter_;
  // Null under the fallback, which has no file output.
  std::shared_ptr<FileSink> file_;
  FILE* console_;
  bool color_;
};

// Stays null when the facility refuses our subscriber; drain_log then flushes only the standard
// streams.
std::atomic<HostSubscriber*> g_host{nullptr};

// Sanitising changes nothing but invalid sequences, so text that comes back unchanged was valid.
bool valid_utf8(std::string_view s) { return sanitize_utf8(s) == s; }

// Takes ownership of `s`: when the facility refuses it, it is deleted here, which also drops its
// reference to the sink.
bool install_host(HostSubscriber* s) {
  if (!log::install(s)) {
    delete s;
    return false;
  }
  g_host.store(s);
  return true;
}

}  // namespace

std::filesystem::path logs_dir(const std::filesystem::path& app_data_dir) { return app_data_dir / "logs"; }

void remove_old_logs(const std::filesystem::path& dir, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  const auto cutoff = now - kLogRetention;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!valid_utf8(name) || name.size() < 6) continue;
    // For example, "bv.log.1" and "old-bv.log.1" pass, "old-bv.log" does not.
    if (name.rfind("bv.log", 0) != 0 && name.find("bv.log.") == std::string::npos) continue;
    std::error_code tec;
    auto mtime = std::filesystem::last_write_time(it->path(), tec);
    if (tec) continue;
    auto written = std::chrono::file_clock::to_sys(mtime);
    if (written < cutoff) {
      std::error_code rec;
      // remove would also delete an empty directory, hence the test. symlink_status does not
      // follow links, so a link to a directory is itself removed and its target stays.
      if (!std::filesystem::is_directory(it->symlink_status(rec))) std::filesystem::remove(it->path(), rec);
    }
  }
}

LogGuard::~LogGuard() {
  // The installed subscriber is never freed and keeps its own reference, so dropping ours would
  // not end the sink; it must be shut down explicitly.
  if (sink_) sink_->shutdown();
}

bool color_wanted() {
  const char* v = std::getenv("NO_COLOR");
  return !(v && *v);
}

Result<std::unique_ptr<LogGuard>> init_logging(const std::filesystem::path& app_data_dir,
                                               const LoggingOptions& options) {
  const auto dir = logs_dir(app_data_dir);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error(ec.message()).context("create log folder " + dir.string());
  if (!std::filesystem::is_directory(dir)) return Error("not a directory").context("create log folder " + dir.string());
  // Uses the clock from the options, the same one the sink is given.
  remove_old_logs(dir, options.file.now());
  auto sink = FileSink::open(dir, options.file);
  if (!sink.ok()) return std::move(sink).error().context("open log file");
  auto guard = std::make_unique<LogGuard>(*sink);
  // The result is not needed: if a subscriber is already installed, the new one is deleted and the
  // guard still holds the open sink.
  install_host(new HostSubscriber(LevelFilter::from_env(), *sink, options.console,
                                  color_wanted() && options.console != nullptr));
  return guard;
}

void install_fallback_logging() {
  if (log::installed()) return;
  install_host(new HostSubscriber(LevelFilter(), nullptr, stdout, color_wanted()));
}

void drain_log(std::chrono::milliseconds timeout) {
  HostSubscriber* s = g_host.load();
  if (s && s->file()) s->file()->drain(timeout);
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace bv::app::logging
