#include "app/app.h"

#include <cstdio>

#include "app/logging/logging.h"
#include "core/db/db.h"
#include "core/http/http_client.h"
#include "core/log/log.h"
#include "core/panic.h"

namespace bv::app {

bool has_minimized_flag(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--minimized") return true;
  return false;
}

Application::Application(platform::Platform& platform, bool minimized)
    : platform_(platform), minimized_(minimized) {}

Application::~Application() = default;

Status Application::setup() {
  // 1. The per-user application data folder.
  auto dir = platform_.app_data_dir();
  if (!dir.ok()) return Error("app_data_dir: " + dir.error().chain());
  data_dir_ = *dir;

  // 2. Logging; on failure the masked fallback on standard output.
  auto guard = logging::init_logging(data_dir_);
  if (guard.ok()) {
    log_guard_ = std::move(guard).value();
  } else {
    std::fprintf(stderr, "init logging failed: %s\n", guard.error().chain().c_str());
    logging::install_fallback_logging();
  }

  // 3. The store.
  auto db = Db::open(data_dir_ / "data", platform_.key_vault());
  if (!db.ok()) return Error("db open: " + db.error().chain());

  // 4. The shared HTTP client: connect 10 s, idle connections dropped after 30 s.
  auto http = http::Client::create({});
  if (!http.ok()) return Error("http client: " + http.error().chain());

  AppState state;
  state.db = *db;
  state.http = *http;

  // 11. Register the application state.
  state_ = std::move(state);
  shutdown_ = shutdown_steps_for(*state_);

  // 15. The main window, unless started minimized.
  if (!minimized_) {
    Status st = platform_.create_main_window({});
    if (!st.ok()) return st;
    platform_.show_main_window();
  }
  return {};
}

void Application::on_second_instance() {
  if (platform_.has_main_window()) platform_.show_main_window();
  else if (platform_.create_main_window({}).ok()) platform_.show_main_window();
}

void Application::on_exit_requested() { graceful_shutdown(shutdown_ ? &*shutdown_ : nullptr); }

void Application::release_log() { log_guard_.reset(); }

int run(platform::Platform& platform, const std::vector<std::string>& args) {
  install_crash_recovery();
  Application app(platform, has_minimized_flag(args));
  platform.set_second_instance_handler([&app](std::vector<std::string>) { app.on_second_instance(); });
  platform.set_exit_requested_handler([&app] { app.on_exit_requested(); });
  int code = platform.run([&app] {
    Status st = app.setup();
    if (!st.ok()) panic("Failed to setup app: " + st.error().message());
  });
  app.release_log();
  return code;
}

}  // namespace bv::app
