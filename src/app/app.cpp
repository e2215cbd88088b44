#include "app/app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <type_traits>

#include "app/command_services.h"
#include "app/logging/logging.h"
#include "app/notify/notify_service.h"
#include "app/tray/default_icon.h"
#include "app/tray/tray.h"
#include "app/tray/tray_pending.h"
#include "app/window/main_window.h"
#include "app/window/page_channel.h"
#include "app/window/window_shell.h"
#include "build_config.h"
#include "core/db/db.h"
#include "core/fake_typing/fake_thinking.h"
#include "core/http/http_client.h"
#include "core/log/log.h"
#include "core/panic.h"
#include "core/sse/stream_engine.h"
#include "core/sync/catchup.h"
#include "core/sync/db_catchup_store.h"
#include "download/download_manager.h"
#include "ipc/context.h"
#include "ipc/dispatcher.h"
#include "share_sse/share_stream.h"
#include "updater/scheduler.h"
#include "updater/self_updater.h"

namespace bv::app {

using download::DownloadManager;
using fake_typing::FakeThinking;
using notify::NotifyService;
using tray::TrayPending;
using sse::SseClearToken;
using sse::StreamEngine;
using sse::StreamEngineDeps;
using share_sse::ShareStreamState;

bool has_minimized_flag(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--minimized") return true;
  return false;
}

// Services that the stream engine and its catch-up call but that the setup
// step builds after the engine: looked up at each use, so a frame or a pass
// before they exist simply finds none. Thread-safe.
class Slots final : public sse::ThreadTickers {
 public:
  void set_thinking(std::shared_ptr<FakeThinking> thinking) {
    std::lock_guard<std::mutex> lock(mu_);
    thinking_ = std::move(thinking);
  }
  void set_downloads(std::shared_ptr<DownloadManager> downloads) {
    std::lock_guard<std::mutex> lock(mu_);
    downloads_ = std::move(downloads);
  }
  void stop(std::string_view thread_id) override {
    if (auto t = thinking()) t->stop(thread_id);
  }
  void touch(std::string_view thread_id) override {
    if (auto t = thinking()) t->touch(thread_id);
  }
  void wake_downloads() {
    std::shared_ptr<DownloadManager> d;
    {
      std::lock_guard<std::mutex> lock(mu_);
      d = downloads_;
    }
    if (d) d->notify();
  }

 private:
  std::shared_ptr<FakeThinking> thinking() {
    std::lock_guard<std::mutex> lock(mu_);
    return thinking_;
  }
  std::mutex mu_;
  std::shared_ptr<FakeThinking> thinking_;
  std::shared_ptr<DownloadManager> downloads_;
};

Application::Application(platform::Platform& platform, bool minimized, RunOptions options)
    : platform_(platform), minimized_(minimized), options_(std::move(options)) {}

namespace {

// The debug line of one setup step with its duration in milliseconds.
void log_step(const char* name, std::chrono::steady_clock::time_point start) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1f", static_cast<double>(us.count()) / 1000.0);
  log::debug(kShellTarget, "setup step", {{"step", name}, {"ms", ms}});
}

// Runs one step and logs its duration.
template <class F>
auto timed(const char* name, F&& step) {
  const auto start = std::chrono::steady_clock::now();
  if constexpr (std::is_void_v<decltype(step())>) {
    step();
    log_step(name, start);
  } else {
    auto result = step();
    log_step(name, start);
    return result;
  }
}

}  // namespace

Status Application::setup() {
  // The data folder and the log come first; their line is written once the
  // log exists.
  const auto start = std::chrono::steady_clock::now();
  if (Status st = open_data_folder(); !st) return st;
  start_logging();
  log_step("data folder and log", start);
  if (Status st = timed("store", [&] { return build_store(); }); !st) return st;
  if (Status st = timed("desktop", [&] { return build_desktop(); }); !st) return st;
  timed("stream", [&] { build_stream(); });
  timed("commands", [&] { build_commands(); });
  if (Status st = timed("window", [&] { return build_window(); }); !st) return st;
  log::info(kShellTarget, "setup complete", {{"version", build::kVersion}});
  return {};
}

Status Application::open_data_folder() {
  auto dir = platform_.app_data_dir();
  if (!dir.ok()) return Error("app_data_dir: " + dir.error().message());
  data_dir_ = *dir;
  // The window side: close, second-launch and page-call handlers.
  shell_ = std::make_shared<window::WindowShell>(
      platform_,
      window::WindowShell::Options{window::main_window_spec(options_.page_assets), build::kVersion, data_dir_});
  shell_->install();
  return {};
}

void Application::start_logging() {
  // On failure: the masked fallback on standard output; start-up goes on.
  auto guard = logging::init_logging(data_dir_);
  if (guard.ok()) {
    log_guard_ = std::move(guard).value();
  } else {
    std::fprintf(stderr, "init logging failed: %s\n", guard.error().chain().c_str());
    logging::install_fallback_logging();
  }
}

Status Application::build_store() {
  auto db = db::Db::open(data_dir_ / "data", platform_.key_vault());
  if (!db.ok()) {
    if (db::is_damaged_error(db.error())) damaged_store_dir_ = data_dir_ / "data";
    return Error("db open: " + db.error().chain());
  }
  db_ = *db;
  // The shared HTTP client: connect 10 s, idle connections dropped after 30 s.
  auto http = http::Client::create({});
  if (!http.ok()) return Error("http client: " + http.error().message());
  http_ = *http;
  return {};
}

Status Application::build_desktop() {
  // Notifications and their click handler (a failure is logged by it).
  NotifyService::Deps notify_deps;
  notify_deps.desktop = &platform_;
  notify_deps.page = &platform_;
  notify_deps.store.agent_id_by_thread = [db = db_](const std::string& t) { return db->agent_id_by_thread(t); };
  notify_deps.store.meta_get = [db = db_](const std::string& k) { return db->meta_get(k); };
  notify_ = std::make_shared<NotifyService>(std::move(notify_deps));
  (void)notify_->register_notification_actions();  // logged there; notifications still show without it

  // The tray with its pending item.
  tray_pending_ = std::make_shared<TrayPending>();
  auto icon = tray::default_window_icon_png();
  tray::TrayHooks hooks;
  hooks.icon_png.assign(icon.begin(), icon.end());
  hooks.ensure_main_window = [shell = shell_] { return shell->ensure(); };
  hooks.refresh_window_visible = [notify = notify_] { notify->refresh_window_visible(); };
  hooks.graceful_shutdown = [this] { on_exit_requested(); };
  return tray::setup_tray(platform_, *tray_pending_, std::move(hooks));
}

void Application::build_stream() {
  // Services hold the platform as their event sink; it outlives them all.
  std::shared_ptr<EventSink> events(std::shared_ptr<EventSink>{}, &platform_);
  const std::string api_base = std::string(build::kServiceOrigin) + "/api";
  slots_ = std::make_shared<Slots>();

  // The stream engine (idle until a token arrives) with its catch-up.
  StreamEngineDeps engine_deps;
  engine_deps.events = events;
  engine_deps.http = http_;
  engine_deps.notifier = notify_;
  engine_deps.tickers = slots_;
  engine_deps.api_base = api_base;
  auto engine = std::make_shared<StreamEngine>(std::move(engine_deps));
  sync::CatchupDeps catchup;
  catchup.http = http_;
  catchup.events = events;
  catchup.notifier = notify_;
  catchup.pending = tray_pending_;
  catchup.download_wake = [slots = slots_] { slots->wake_downloads(); };
  catchup.store = sync::make_db_catchup_store(db_);
  catchup.clock = system_clock();
  catchup.api_base = api_base;
  catchup.credentials = [weak = std::weak_ptr<StreamEngine>(engine)] {
    auto e = weak.lock();
    return e ? sync::Credentials{e->token(), e->account()} : sync::Credentials{};
  };
  engine->set_catchup(std::make_shared<sync::Catchup>(std::move(catchup)));
  engine->start();

  // The download manager, its scheduler started once.
  auto downloads = DownloadManager::create(&platform_, db_, http_, data_dir_);
  downloads->spawn();
  slots_->set_downloads(downloads);

  // The shared-agent stream state.
  auto share = std::make_shared<ShareStreamState>(events, http_, api_base);

  // The application state.
  state_ = AppState{db_, http_, engine, notify_, tray_pending_, downloads, share};
  shutdown_ = shutdown_steps_for(*state_);
  shutdown_->clear_token = [engine] {
    if (Status st = engine->send(SseClearToken{}); !st)
      log::warn(kShellTarget, "stream token not cleared on shutdown: " + st.error().chain());
  };

  // The thinking tickers, empty; the update state and its scheduler.
  // Their lifetime comes from the environment, read at every start and touch.
  auto max_secs = [] {
    const char* value = std::getenv(fake_typing::kMaxSecsVariable);
    return fake_typing::max_secs_from(value ? std::optional<std::string_view>(value) : std::nullopt);
  };
  thinking_ = std::make_shared<FakeThinking>(events, system_clock(), fake_typing::ThinkingTimings{}, max_secs);
  slots_->set_thinking(thinking_);
  updater_ = std::make_shared<updater::UpdaterPending>();
  self_update_ = std::make_shared<updater::SelfUpdater>(updater::SelfUpdater::Deps{
      updater_, &platform_, system_clock(), options_.update, options_.update_timings, [this] {
        platform_.request_restart();
        platform_.request_exit(0);
      }});
  update_scheduler_ = updater::spawn_scheduler(self_update_, options_.update_timings);
}

void Application::build_commands() {
  const AppState& s = *state_;
  auto ctx = std::make_shared<ipc::CommandContext>();
  ctx->db = s.db;
  ctx->stream = stream_control(s.engine);
  ctx->notify = notify_control(s.notify);
  ctx->window = window_control(shell_);
  ctx->downloads = s.downloads;
  ctx->share = share_control(s.share);
  ctx->thinking = thinking_control(thinking_);
  ctx->updater = self_update_;
  ctx->data_folder = &platform_;
  ctx->opener = &platform_;
  ctx->events = &platform_;
  ctx->open_channel = window::page_channel_opener(platform_);
  dispatcher_ = std::make_shared<ipc::Dispatcher>(ctx);
  shell_->set_command_handler([d = dispatcher_](const platform::PageCall& call, const platform::Reply& reply) {
    return d->handle(call, reply);
  });
}

Status Application::build_window() {
  window::CloseHooks close;
  close.set_window_visible = [notify = notify_](bool visible) { notify->set_window_visible(visible); };
  close.read_hint_flag = [db = db_]() -> std::optional<std::string> {
    auto v = db->meta_get(std::string(window::kTrayHintKey));
    return v.ok() ? *v : std::nullopt;
  };
  close.record_hint_flag = [db = db_] {
    // Unrecorded, the hint shows again at the next close.
    if (Status st = db->meta_set(std::string(window::kTrayHintKey), "1"); !st)
      log::warn(kShellTarget, "tray hint flag not recorded: " + st.error().chain());
  };
  close.show_hint = [notify = notify_] { notify->show_tray_hint(); };
  shell_->set_close_hooks(std::move(close));
  shell_->set_refresh_window_visible([notify = notify_] { notify->refresh_window_visible(); });

  // The main window, unless started minimized.
  if (minimized_) return {};
  if (Status st = shell_->ensure(); !st.ok()) return st;
  notify_->refresh_window_visible();
  return {};
}

void Application::on_exit_requested() { graceful_shutdown(shutdown_ ? &*shutdown_ : nullptr); }

void Application::release_log() { log_guard_.reset(); }

std::string Application::startup_failure_text(const std::string& text) const {
  if (!damaged_store_dir_) return text;
  return text + "\n\nThe message store is in the folder " + damaged_store_dir_->string() +
         ". Moving the file bv.db out of that folder (with bv.db-wal and bv.db-shm beside it) starts an empty "
         "store, which the service fills again.";
}

int run(platform::Platform& platform, const std::vector<std::string>& args, RunOptions options) {
  install_crash_recovery();
  // Never freed: its services run until the process ends.
  auto* app = new Application(platform, has_minimized_flag(args), std::move(options));
  platform.set_exit_requested_handler([app] { app->on_exit_requested(); });
  int code = platform.run([app, &platform] {
    Status st = app->setup();
    if (st.ok()) return;
    // Where a display is, the user sees why before the program ends.
    const std::string text = "Failed to setup app: " + st.error().message();
    platform.show_startup_failure(std::string(build::kProductName) + " could not start",
                                  app->startup_failure_text(text));
    panic(text);
  });
  app->release_log();
  return code;
}

}  // namespace bv::app
