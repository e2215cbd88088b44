// The desktop backend: GTK 3, WebKitGTK 4.1 and GDBus.
//
// The class is the seam's entry; its parts live in their own files:
//   gtk_platform.cpp   loop, application object, single instance, folders
//   main_window.cpp    the main window and its web view            (window)
//   tray_item.cpp      StatusNotifierItem + dbusmenu, XEmbed fallback (tray)
//   notifications.cpp  org.freedesktop.Notifications                 (notify)
//   autostart.cpp, opener.cpp, clipboard.cpp                        (desktop)
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "platform/platform.h"

// GTK's own tag, declared here so callers need not include gtk.h.
typedef struct _GtkApplication GtkApplication;  // NOLINT(bugprone-reserved-identifier)

namespace bv::platform {

class GtkTray;
class GtkNotifications;
class GtkMainWindow;

struct GtkPlatformOptions {
  std::string app_id = build::kIdentifier;
  std::vector<std::string> argv;
  // Driven by WebDriver: the web context allows automation and the main
  // window's web view is the session's browsing context; ending the session
  // ends the program.
  bool automation = false;
};

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(GtkPlatformOptions options);
  ~GtkPlatform() override;

  int run(Task on_ready) override;
  void run_on_ui(Task task) override;
  bool on_ui_thread() const override;
  void request_exit(int code) override;
  void set_exit_requested_handler(Task handler) override;
  void request_restart() override;
  void set_second_instance_handler(std::function<void(std::vector<std::string>)> handler) override;
  Result<std::filesystem::path> app_data_dir() override;
  Status create_main_window(const MainWindowSpec& desc) override;
  bool has_main_window() const override;
  void show_main_window() override;
  void hide_main_window() override;
  bool main_window_visible() const override;
  void set_close_requested_handler(Task handler) override;
  void minimize_main_window() override;
  void toggle_maximize_main_window() override;
  bool main_window_maximized() const override;
  void start_dragging_main_window() override;
  void request_user_attention(bool on) override;
  void set_main_window_theme(bool dark) override;
  void emit(std::string_view event, std::string payload_json) override;
  void set_page_call_handler(PageCallHandler handler) override;
  Status create_tray(TraySpec desc) override;
  void set_tray_tooltip(std::string tooltip) override;
  void set_tray_title(std::string title) override;
  void set_tray_item_text(const std::string& id, std::string text) override;
  void show_notification(NotificationSpec desc) override;
  Status set_notification_click_handler(std::function<void(uint32_t)> handler) override;
  Status set_autostart(bool enabled) override;
  Result<bool> autostart_enabled() override;
  Status clipboard_write_text(std::string text) override;
  Status open_url(const std::string& url) override;
  Status open_path(const std::filesystem::path& path) override;
  Status reveal_path(const std::filesystem::path& path) override;
  std::shared_ptr<KeyVault> key_vault() override;
  void show_startup_failure(const std::string& heading, const std::string& text) override;

 public:
  // A restart was asked for; the single-instance name is already given up
  // when run() returns.
  bool restart_pending() const { return restart_; }

 private:
  // Gives up the single-instance name on the session bus (UI thread, while
  // the application is registered).
  void release_instance();
  static void on_activate(GtkApplication* app, void* self);
  static int on_command_line(GtkApplication* app, void* cmdline, void* self);

  GtkPlatformOptions options_;
  GtkApplication* app_ = nullptr;
  std::thread::id ui_thread_;
  bool activated_ = false;
  int exit_code_ = 0;
  bool restart_ = false;
  bool released_ = false;  // the start's hold was given back (UI thread)
  Task on_ready_;
  Task exit_handler_;
  Task close_handler_;
  std::function<void(std::vector<std::string>)> second_instance_handler_;
  PageCallHandler page_call_handler_;
  std::unique_ptr<GtkMainWindow> window_;
  std::unique_ptr<GtkTray> tray_;
  std::unique_ptr<GtkNotifications> notifications_;
  std::shared_ptr<KeyVault> vault_;
};

}  // namespace bv::platform
