// The in-memory platform backend used by the tests. It runs a plain task loop
// on the thread that calls run() and records everything the host asks of the
// desktop, so a test can read it back and drive the desktop's side (clicks,
// second launches, page calls).
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/platform.h"

namespace bv::platform {

class HeadlessPlatform final : public Platform {
 public:
  struct Options {
    // The application data folder; created on first use.
    std::filesystem::path app_data_dir;
    // Fails app_data_dir() with this text when set.
    std::optional<std::string> app_data_dir_error;
    // The wrapping key the key vault hands out (32 bytes).
    std::vector<uint8_t> wrapping_key = std::vector<uint8_t>(32, 0x42);
    // Makes create_tray fail with this text when set.
    std::optional<std::string> tray_error;
    std::optional<std::string> window_error;
    // Called, on the UI thread, with each start-up failure dialog.
    std::function<void(const std::string& heading, const std::string& text)> on_startup_failure;
  };
  struct DialogRecord {
    std::string heading;
    std::string text;
  };

  struct Event {
    std::string name;
    std::string payload;
  };
  struct WindowRecord {
    MainWindowSpec desc;
    bool visible = false;
    bool maximized = false;
    bool minimized = false;
    int shows = 0;
    int hides = 0;
    int focus_requests = 0;
    int attention = 0;
    int theme_reports = 0;  // set_main_window_theme calls; the theme lands in desc.dark_theme
  };
  struct TrayRecord {
    TraySpec desc;  // items carry their current texts
  };

  explicit HeadlessPlatform(Options options);
  ~HeadlessPlatform() override;

  // ---- Platform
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

  // ---- what was recorded (copies; safe from any thread)
  std::vector<Event> events() const;
  std::vector<Event> events_named(std::string_view name) const;
  std::optional<WindowRecord> window() const;
  std::optional<TrayRecord> tray() const;
  std::vector<NotificationSpec> notifications() const;
  std::vector<std::string> clipboard() const;
  std::vector<std::string> opened() const;  // "url:...", "path:...", "reveal:..."
  bool autostart() const;
  bool restart_requested() const;
  std::optional<int> exit_code() const;
  std::vector<DialogRecord> startup_failures() const;

  // ---- the desktop's side, for tests. Each runs on the UI thread and
  // returns once it has run there (call from a thread other than the UI's).
  void second_launch(std::vector<std::string> args);
  void close_window();
  void click_tray_item(const std::string& id);
  void activate_tray();
  void click_notification(uint32_t id);
  // A page call; returns the reply (ok, text).
  std::pair<bool, std::string> page_call(PageCall call);
  // Blocks until `on_ready` has returned and the loop is idle.
  void wait_ready() const;
  // Waits until a predicate over the recorded events holds, up to `timeout`.
  bool wait_for_event(std::string_view name, std::chrono::milliseconds timeout) const;

 private:
  void sync_on_ui(Task task);

  Options options_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<Task> queue_;
  bool running_ = false;
  bool ready_ = false;
  std::optional<int> exit_code_;
  std::thread::id ui_thread_;

  Task exit_handler_;
  Task close_handler_;
  std::function<void(std::vector<std::string>)> second_instance_handler_;
  PageCallHandler page_call_handler_;
  std::function<void(uint32_t)> notification_click_handler_;

  std::optional<WindowRecord> window_;
  std::optional<TrayRecord> tray_;
  std::vector<Event> events_;
  std::vector<NotificationSpec> notifications_;
  std::vector<std::string> clipboard_;
  std::vector<std::string> opened_;
  std::vector<DialogRecord> startup_failures_;
  bool autostart_ = false;
  bool restart_ = false;
  std::shared_ptr<KeyVault> vault_;
};

}  // namespace bv::platform
