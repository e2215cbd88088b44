// Crash recovery and the graceful shutdown.
#pragma once

#include <chrono>
#include <functional>

#include "app/app_state.h"
#include "core/error.h"

namespace bv::app {

inline constexpr const char* kLifecycleTarget = "brivane_windows::lifecycle";

// Installs the panic hook (uncaught exceptions on any thread end the process
// with code 1 after "panic: " is logged and the log drained). Restart
// registration with the system has no counterpart on Linux.
void install_crash_recovery();

// What the graceful shutdown acts on. Built from AppState by the app; tests
// give their own steps.
struct ShutdownSteps {
  std::function<void()> clear_token;  // queue ClearToken; never waits
  std::function<Result<uint64_t>()> reset_downloading;
  std::function<Status()> flush;
  std::chrono::milliseconds settle{50};
};

// How long the shutdown waits for running downloads to stop (they are told
// at once and stop within a moment; the wait only bounds a stuck one).
inline constexpr std::chrono::milliseconds kDownloadStopLimit{2000};

// Tells the stream to drop its token, waits 50 ms, stops the downloads, puts
// downloading attachments back in the queue and flushes the store. Never fails; runs on
// the calling thread. Does nothing without steps (nothing was started).
void graceful_shutdown(const ShutdownSteps* steps);

ShutdownSteps shutdown_steps_for(const AppState& state);

}  // namespace bv::app
