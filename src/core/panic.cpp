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

[[noreturn]] void terminate_handler() { panic(describe_current_exception()); }

}  // namespace

void panic(std::string_view description) {
  // A second panic while the first is being reported (for example from the
  // log writer) only waits for the first to end the process.
  if (g_panicking.exchange(true)) {
    for (;;) pause();
  }
  log::error("brivane_windows::lifecycle", std::string("panic: ") + std::string(description));
  std::string report = "thread '" + thread_name() + "' panicked: " + std::string(description) + "\n";
  (void)!::write(STDERR_FILENO, report.data(), report.size());
  if (g_drain && *g_drain) (*g_drain)();
  std::_Exit(1);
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
