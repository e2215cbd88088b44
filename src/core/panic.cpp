#include "core/panic.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include "core/log/log.h"

namespace bv {
namespace {

// Set once at start-up, before any other thread exists.
std::function<void()>* g_drain = nullptr;
std::atomic<bool> g_panicking{false};

std::string thread_name() {
  char name[32] = {0};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || !name[0]) return "<unnamed>";
  return name;
}

std::string describe_current_exception() {
  std::exception_ptr e = std::current_exception();
  if (!e) return "std::terminate called without an active exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("uncaught exception: ") + ex.what();
  } catch (...) {
    return "uncaught exception of unknown type";
  }
}

[[noreturn]] void report_and_exit(const std::string& description) {
  // A second panic while the first is being reported (for example from the
  // log writer) only waits for the first to end the process.
  if (g_panicking.exchange(true)) {
    for (;;) pause();
  }
  log::error("brivane_windows::lifecycle", "panic: " + description);
  std::string report = "thread '" + thread_name() + "' panicked: " + description + "\n";
  // Nothing is left to report a failed write to: the process ends either way.
  (void)!::write(STDERR_FILENO, report.data(), report.size());
  if (g_drain && *g_drain) (*g_drain)();
  std::_Exit(1);
}

[[noreturn]] void terminate_handler() { report_and_exit(describe_current_exception()); }

}  // namespace

std::string panic_location(const std::source_location& where) {
  std::string_view file = where.file_name();
  // Compilers see absolute paths; the part from the source tree's src/ or
  // tests/ folder is what a reader can find.
  for (std::string_view root : {"/src/", "/tests/", "/bench/", "/tools/"}) {
    if (auto at = file.rfind(root); at != std::string_view::npos) {
      file.remove_prefix(at + 1);
      break;
    }
  }
  return " at " + std::string(file) + ":" + std::to_string(where.line());
}

void panic(std::string_view description, std::source_location where) {
  report_and_exit(std::string(description) + panic_location(where));
}

void install_panic_hook(std::function<void()> drain) {
  g_drain = new std::function<void()>(std::move(drain));
  std::set_terminate(&terminate_handler);
}

void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace bv
