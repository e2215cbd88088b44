#include "app/app.h"

#include <cstdio>

#include "app/command_services.h"
#include "app/logging/logging.h"
#include "app/notify/notify_service.h"
#include "app/tray/default_icon.h"
#include "app/tray/tray.h"
#include "app/tray/tray_pending.h"
#include "app/window/main_window.h"
#include "app/window/window_shell.h"
#include "build_config.h"
#include "core/db/db.h"
#include "core/fake_typing/fake_thinking.h"
#include "core/http/http_client.h"
#include "core/log/log.h"
#include "core/panic.h"
#include "core/sse/stream_engine.h"
#include "core/sync/db_catchup_store.h"
#include "download/download_manager.h"
#include "ipc/context.h"
#include "ipc/dispatcher.h"
#include "share_sse/share_stream.h"
#include "updater/scheduler.h"
#include "updater/self_updater.h"

namespace bv::app {

bool has_minimized_flag(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--minimized") return true;
  return false;
}

Application::Application(platform::Platform& platform, bool minimized, RunOptions options)
    : platform_(platform), minimized_(minimized), options_(std::move(options)) {}

Status Application::setup() {
  // 1. The per-user application data folder.
  auto dir = platform_.app_data_dir();
  if (!dir.ok()) return Error("app_data_dir: " + dir.error().chain());
  data_dir_ = *dir;

  // The window side: close, second-launch and page-call handlers.
  shell_ = std::make_shared<window::WindowShell>(
      platform_, window::WindowShell::Options{window::main_window_spec(), build::kVersion, data_dir_});
  shell_->install();

  // 2. Logging; on failure the masked fallback on standard output.
  auto guard = logging::init_logging(data_dir_);
  if (guard.ok()) {
    log_guard_ = std::move(guard).value();
  } else {
    std::fprintf(stderr, "init logging failed: %s\n", guard.error().chain().c_str());
    logging::install_fallback_logging();
  }

  // 3. The store.
  auto db_opened = Db::open(data_dir_ / "data", platform_.key_vault());
  if (!db_opened.ok()) return Error("db open: " + db_opened.error().chain());
  std::shared_ptr<Db> db = *db_opened;

  // 4. The shared HTTP client: connect 10 s, idle connections dropped after 30 s.
  auto http = http::Client::create({});
  if (!http.ok()) return Error("http client: " + http.error().chain());

  // Services hold the platform as their event sink; it outlives them all.
  std::shared_ptr<EventSink> events(std::shared_ptr<EventSink>{}, &platform_);

  // 5-6. Notifications and their click handler (a failure is logged by it).
  NotifyService::Deps notify_deps;
  notify_deps.desktop = &platform_;
  notify_deps.page = &platform_;
  notify_deps.store.agent_id_by_thread = [db](const std::string& t) { return db->agent_id_by_thread(t); };
  notify_deps.store.meta_get = [db](const std::string& k) { return db->meta_get(k); };
  auto notify = std::make_shared<NotifyService>(std::move(notify_deps));
  (void)notify->register_notification_actions();

  // 7. The tray with its pending item.
  auto tray_pending = std::make_shared<TrayPending>();
  auto icon = default_window_icon_png();
  tray::TrayHooks hooks;
  hooks.icon_png.assign(icon.begin(), icon.end());
  hooks.ensure_main_window = [this] { return window::ensure_main_window(platform_); };
  hooks.refresh_window_visible = [notify] { notify->refresh_window_visible(); };
  hooks.graceful_shutdown = [this] { on_exit_requested(); };
  Status tray = tray::setup_tray(platform_, *tray_pending, std::move(hooks));
  if (!tray.ok()) return tray;

  // 8. The stream engine (idle until a token arrives), with its catch-up.
  // 9. The download manager, started once.
  const std::string api_base = std::string(build::kServiceOrigin) + "/api";
  auto downloads = DownloadManager::create(&platform_, db, *http, data_dir_);
  thinking_ = std::make_shared<FakeThinking>(events, system_clock());
  StreamEngineDeps engine_deps;
  engine_deps.events = events;
  engine_deps.http = *http;
  engine_deps.notifier = notify;
  engine_deps.pending = tray_pending;
  engine_deps.download_wake = [downloads] { downloads->notify(); };
  engine_deps.thinking = thinking_;
  engine_deps.store = sync::make_db_catchup_store(db);
  engine_deps.clock = system_clock();
  engine_deps.api_base = api_base;
  auto engine = std::make_shared<StreamEngine>(std::move(engine_deps));
  engine->start();
  downloads->spawn();

  // 10. The shared-agent stream state.
  auto share = std::make_shared<ShareStreamState>(events, *http, api_base);

  // 11. The application state.
  state_ = AppState{db, *http, engine, notify, tray_pending, downloads, share};
  shutdown_ = shutdown_steps_for(*state_);
  shutdown_->clear_token = [engine] { (void)engine->send(SseClearToken{}); };

  // 12-13. Thinking tickers (above), the update state and its scheduler.
  updater_ = std::make_shared<updater::UpdaterPending>();
  auto self_update = std::make_shared<updater::SelfUpdater>(updater::SelfUpdater::Deps{
      updater_, &platform_, system_clock(), options_.update, options_.update_timings, [this] {
        platform_.request_restart();
        platform_.request_exit(0);
      }});
  update_scheduler_ = updater::spawn_scheduler(self_update, options_.update_timings);

  // The commands, over the registered state.
  auto ctx = std::make_shared<ipc::CommandContext>();
  ctx->db = db;
  ctx->stream = stream_control(engine);
  ctx->notify = notify_control(notify);
  ctx->window = window_control(platform_);
  ctx->downloads = downloads;
  ctx->share = share_control(share);
  ctx->thinking = thinking_control(thinking_);
  ctx->updater = self_update;
  ctx->platform = &platform_;
  dispatcher_ = std::make_shared<ipc::Dispatcher>(ctx);
  shell_->set_command_handler([d = dispatcher_](const platform::PageCall& call, const platform::Reply& reply) {
    return d->handle(call, reply);
  });
  window::CloseHooks close;
  close.set_window_visible = [notify](bool visible) { notify->set_window_visible(visible); };
  close.read_hint_flag = [db]() -> std::optional<std::string> {
    auto v = db->meta_get(std::string(window::kTrayHintKey));
    return v.ok() ? *v : std::nullopt;
  };
  close.record_hint_flag = [db] { (void)db->meta_set(std::string(window::kTrayHintKey), "1"); };
  close.show_hint = [notify] { notify->show_tray_hint(); };
  shell_->set_close_hooks(std::move(close));
  shell_->set_refresh_window_visible([notify] { notify->refresh_window_visible(); });

  // 15. The main window, unless started minimized.
  if (!minimized_) {
    Status st = shell_->ensure();
    if (!st.ok()) return st;
    notify->refresh_window_visible();
  }
  log::info(kShellTarget, "setup complete", {{"version", build::kVersion}});
  return {};
}

void Application::on_exit_requested() { graceful_shutdown(shutdown_ ? &*shutdown_ : nullptr); }

void Application::release_log() { log_guard_.reset(); }

int run(platform::Platform& platform, const std::vector<std::string>& args, RunOptions options) {
  install_crash_recovery();
  // Never freed: its services run until the process ends.
  auto* app = new Application(platform, has_minimized_flag(args), std::move(options));
  platform.set_exit_requested_handler([app] { app->on_exit_requested(); });
  int code = platform.run([app] {
    Status st = app->setup();
    if (!st.ok()) panic("Failed to setup app: " + st.error().message());
  });
  app->release_log();
  return code;
}

}  // namespace bv::app
