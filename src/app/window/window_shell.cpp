/*
 * Connects the platform's window events to the close logic, the page router and the stored theme.
 * Close requests from the platform and from the page's title bar meet in one handler, and each
 * creation of the window takes the latest reported theme. Command handler, close hooks and refresh
 * function arrive later through setters; until then calls are still answered or handled without
 * them.
 */
#include "app/window/window_shell.h"

#include "app/window/window_theme.h"
#include "core/log/log.h"

namespace bv::app::window {

// The router's options are built from options_, so that member must stay declared before router_.
WindowShell::WindowShell(platform::Platform& platform, Options options)
    : platform_(platform),
      options_(std::move(options)),
      router_(platform,
              PageRouter::Options{options_.version, default_scope_roots(options_.app_data_dir),
                                  [this] { on_close_requested(); }, [this](bool dark) { on_theme_reported(dark); }},
              no_commands()) {
  if (!options_.app_data_dir.empty()) dark_theme_ = read_dark_theme(options_.app_data_dir);
}

void WindowShell::install() {
  // The handlers capture this, so the shell must outlive their use by the platform.
  platform_.set_close_requested_handler([this] { on_close_requested(); });
  platform_.set_second_instance_handler([this](const std::vector<std::string>& args) { on_second_instance(args); });
  platform_.set_page_call_handler(
      [this](platform::PageCall call, const platform::Reply& reply) { on_page_call(std::move(call), reply); });
}

Status WindowShell::ensure() {
  // A copy, so the theme is set per call and the stored description stays unchanged.
  platform::MainWindowSpec desc = options_.desc;
  desc.dark_theme = dark_theme_.load();
  return ensure_main_window(platform_, desc);
}

void WindowShell::on_theme_reported(bool dark) {
  platform_.set_main_window_theme(dark);
  // exchange returns the previous theme, so a repeated report writes no file, though the window is
  // told each time.
  if (dark_theme_.exchange(dark) == dark || options_.app_data_dir.empty()) return;
  if (Status st = write_dark_theme(options_.app_data_dir, dark); !st)
    log::warn(kWindowTarget, "window theme not kept: " + st.error().chain());
}

void WindowShell::set_command_handler(CommandHandler handler) { router_.set_command_handler(std::move(handler)); }
void WindowShell::set_close_hooks(CloseHooks hooks) { close_hooks_ = std::move(hooks); }
void WindowShell::set_refresh_window_visible(std::function<void()> refresh) { refresh_visible_ = std::move(refresh); }

// Without hooks the null pointer makes a close request just hide the window.
void WindowShell::on_close_requested() { handle_close_request(platform_, close_hooks_ ? &*close_hooks_ : nullptr); }

void WindowShell::on_second_instance(const std::vector<std::string>&) {
  // The second launch's arguments are ignored; a window that cannot be shown
  // is logged and the first instance runs on.
  if (Status st = ensure(); !st) log::error(kWindowTarget, "main window not shown: " + st.error().chain());
  if (refresh_visible_) refresh_visible_();
}

void WindowShell::on_page_call(platform::PageCall call, const platform::Reply& reply) {
  router_.route(std::move(call), reply);
}

}  // namespace bv::app::window
