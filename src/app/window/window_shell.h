// The window side of the program, as start-up wires it: the main window's
// close handler, the second-launch handler and the page-call router, over one
// platform.
//
// Start-up (on the UI thread):
//   auto shell = std::make_shared<WindowShell>(platform, WindowShell::Options{...});
//   shell->install();                       // before or in the setup step
//   ...                                     // the services are built
//   shell->set_command_handler(dispatcher); // the dispatcher's entry point
//   shell->set_close_hooks(hooks);          // once the app state is registered
//   shell->set_refresh_window_visible(fn);  // NotifyService::refresh_window_visible
//   if (!minimized) shell->ensure();        // error: "Failed to setup app: " + text
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/window/main_window.h"
#include "app/window/page_router.h"

namespace bv::app::window {

class WindowShell {
 public:
  struct Options {
    platform::MainWindowSpec desc;       // main_window_spec(): every creation uses it, in the page's theme
    std::string version;                 // the app version text
    std::filesystem::path app_data_dir;  // roots of the opener's path scope
  };

  WindowShell(platform::Platform& platform, Options options);

  // Registers the close, second-launch and page-call handlers. [UI]
  void install();
  // Shows, restores and focuses the main window, or creates it from the
  // window description in its options: the one way the program brings the window up (start-up,
  // second launch, the tray, app_activate). [any]
  Status ensure();
  // The page has drawn in this theme: the window is told, and the theme is
  // kept for windows created later and for the next start. [UI]
  void on_theme_reported(bool dark);

  void set_command_handler(CommandHandler handler);                // [UI]
  void set_close_hooks(CloseHooks hooks);                          // [UI]
  void set_refresh_window_visible(std::function<void()> refresh);  // [UI]

  // The handlers install() registers, callable directly. [UI]
  void on_close_requested();
  void on_second_instance(const std::vector<std::string>& args);
  void on_page_call(platform::PageCall call, const platform::Reply& reply);

 private:
  platform::Platform& platform_;
  Options options_;
  PageRouter router_;
  std::optional<CloseHooks> close_hooks_;
  std::function<void()> refresh_visible_;
  // The page's theme: read at construction, then as the page reports it.
  std::atomic<bool> dark_theme_{false};
};

}  // namespace bv::app::window
