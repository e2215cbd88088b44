// The host's entry: start-up order, the setup step, second launches, exit
// requests and the graceful shutdown.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/lifecycle.h"
#include "platform/platform.h"

namespace bv::logging {
class LogGuard;
}

namespace bv::app {

inline constexpr const char* kShellTarget = "brivane_windows::lib";

// True when any argument, the program path included, is exactly "--minimized".
bool has_minimized_flag(const std::vector<std::string>& args);

// The application: owns the shared state that the setup step builds. Lives on
// the stack of run() for the whole loop; every handler runs on the UI thread.
class Application {
 public:
  Application(platform::Platform& platform, bool minimized);
  ~Application();

  // The setup step, in the specified order; an error ends start-up.
  Status setup();
  // A second launch handed over: bring up the window.
  void on_second_instance();
  // The loop was asked to exit: run the graceful shutdown.
  void on_exit_requested();
  // The loop has ended: write out the log.
  void release_log();

  // Registered once by setup(); null before.
  const AppState* state() const { return state_ ? &*state_ : nullptr; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  platform::Platform& platform_;
  const bool minimized_;
  std::filesystem::path data_dir_;
  std::unique_ptr<logging::LogGuard> log_guard_;
  std::optional<AppState> state_;
  std::optional<ShutdownSteps> shutdown_;
};

// Runs the program on `platform` until its loop ends; returns the exit code.
// An error in the setup step ends the process (code 1) through panic().
int run(platform::Platform& platform, const std::vector<std::string>& args);

}  // namespace bv::app
