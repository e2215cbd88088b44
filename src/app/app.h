// The host's entry: start-up order, the setup step, exit requests and the
// graceful shutdown.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/lifecycle.h"
#include "platform/platform.h"
#include "updater/settings.h"

// The store, client, engine and services of AppState are declared by
// app/app_state.h.
namespace bv {
namespace fake_typing {
class FakeThinking;
}
namespace ipc {
class Dispatcher;
}
namespace updater {
struct UpdaterPending;
class Updater;
class Scheduler;
}  // namespace updater
namespace app {
class Slots;
namespace assets {
struct AssetTable;
}
namespace logging {
class LogGuard;
}
namespace window {
class WindowShell;
}
}  // namespace app
}  // namespace bv

namespace bv::app {

inline constexpr const char* kShellTarget = "brivane_windows::lib";

// What a run is configured with besides the platform: the self-update
// settings (the build's, unless a test build supplies its own).
struct RunOptions {
  // The front end the app's scheme serves (the program passes its embedded
  // table); null serves nothing.
  const assets::AssetTable* page_assets = nullptr;
  updater::Settings update = updater::build_settings();
  updater::Timings update_timings;
};

// True when any argument, the program path included, is exactly "--minimized".
bool has_minimized_flag(const std::vector<std::string>& args);

// The application: the shared state that the setup step builds, once. Every
// handler runs on the UI thread. It lives until the process ends (services
// are never torn down; the process leaves through exit_process()).
class Application {
 public:
  Application(platform::Platform& platform, bool minimized, RunOptions options = {});

  // The setup step; an error ends start-up. Its steps run in this order:
  // the data folder and the log, the store and the HTTP client, the
  // notification service and the tray, the stream engine with its catch-up,
  // the download manager, the share stream, the thinking tickers, the
  // update state and the update scheduler, the commands, the main window.
  Status setup();
  // The loop was asked to exit: run the graceful shutdown.
  void on_exit_requested();
  // The loop has ended: write out the log.
  void release_log();
  // What the start-up failure dialog says for the failure `text` (as the log
  // has it): the text, and for a damaged store its folder and the way to an
  // empty store.
  std::string startup_failure_text(const std::string& text) const;

  // Registered once by setup(); null before.
  const AppState* state() const { return state_ ? &*state_ : nullptr; }

 private:
  // The named steps of setup(), each building on the ones before.
  Status open_data_folder();
  void start_logging();
  Status build_store();
  Status build_desktop();
  void build_stream();
  void build_commands();
  Status build_window();

  platform::Platform& platform_;
  const bool minimized_;
  RunOptions options_;
  std::filesystem::path data_dir_;
  // The folder of a store found damaged at the start, if one was.
  std::optional<std::filesystem::path> damaged_store_dir_;
  std::unique_ptr<logging::LogGuard> log_guard_;
  std::shared_ptr<window::WindowShell> shell_;
  // Built by the steps, in this order.
  std::shared_ptr<db::Db> db_;
  std::shared_ptr<http::Client> http_;
  std::shared_ptr<app::notify::NotifyService> notify_;
  std::shared_ptr<app::tray::TrayPending> tray_pending_;
  std::shared_ptr<Slots> slots_;
  std::optional<AppState> state_;
  std::shared_ptr<fake_typing::FakeThinking> thinking_;
  std::shared_ptr<updater::UpdaterPending> updater_;
  std::shared_ptr<updater::Updater> self_update_;
  std::unique_ptr<updater::Scheduler> update_scheduler_;
  std::shared_ptr<ipc::Dispatcher> dispatcher_;
  std::optional<ShutdownSteps> shutdown_;
};

// Runs the program on `platform` until its loop ends and the log is written
// out; returns the exit code. An error in the setup step ends the process
// (code 1) through panic().
int run(platform::Platform& platform, const std::vector<std::string>& args, RunOptions options = {});

}  // namespace bv::app
