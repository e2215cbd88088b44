// The seam between the host and the desktop.
//
// Everything above src/platform reaches the desktop only through this
// interface. Two backends implement it: gtk/ (GTK 3, WebKitGTK 4.1, GDBus)
// and headless/ (in memory; records what the host asked for, for tests).
//
// Threads: the UI thread runs the loop (run()). Methods marked [UI] must be
// called on it; use run_on_ui() from other threads. Methods marked [any] are
// safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "core/desktop_files.h"
#include "core/error.h"
#include "core/events.h"
#include "core/key_vault.h"
#include "core/page_call.h"

namespace bv::platform {

using Task = std::function<void()>;

// One file served to the page: its bytes (page_file) or its path (local_file),
// and its content type.
struct PageFile {
  std::string content;
  std::filesystem::path path;
  std::string content_type;
};

// The texts of the host's own dialog for the page's alert, confirm and
// prompt: a modal dialog over the main window with the message, `decline`
// (confirm and prompt only) and `accept`; Escape declines, Enter accepts.
struct ScriptDialogTexts {
  std::string title;
  std::string accept;
  std::string decline;
};

struct MainWindowSpec {
  std::string label = "main";
  std::string title = build::kProductName;
  int width = 1120;
  int height = 660;
  int min_width = 960;
  int min_height = 600;
  bool decorations = false;
  bool transparent = true;
  bool shadow = false;
  bool center = true;
  // The page's theme as it last reported it: until the page has drawn, the
  // window shows that theme's background (never an empty, black frame).
  bool dark_theme = false;
  // The window's icon at several sizes, PNG bytes each; none leaves the
  // desktop's generic icon.
  std::vector<std::vector<uint8_t>> icon_pngs;
  ScriptDialogTexts dialogs;
  // The page, a path of the app's scheme.
  std::string page = "index.html";
  // What the app's scheme serves: the file at a path of bv://localhost, with
  // its content type; none answers 404.
  std::function<std::optional<PageFile>(std::string_view path)> page_file;
  // Sent as Content-Security-Policy with every HTML page of the app's scheme.
  std::string content_security_policy;
  // The local file a bvfile:// URL names, when it is a regular file below
  // `files_dir`; an error answers 403.
  std::function<Result<PageFile>(std::string_view url, const std::filesystem::path& files_dir)> local_file;
};

// One call from the page and its answer (the types live in core, where the
// command dispatcher takes them).
using PageCall = bv::PageCall;
using Reply = bv::Reply;
using PageCallHandler = bv::PageCallHandler;

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TraySpec {
  std::vector<uint8_t> icon_png;  // the default window icon
  std::string tooltip;
  std::string title;
  std::vector<TrayMenuItem> items;
  std::function<void(const std::string& id)> on_menu;  // [UI]
  std::function<void()> on_activate;                   // left click [UI]
};

struct NotificationSpec {
  uint32_t id = 0;      // a notification with the same id replaces the earlier one
  std::string summary;  // plain text
  std::string body;     // plain text; the backend escapes it where markup is read
  // Called (on the UI thread) when the desktop refused to show it.
  std::function<void(const Error&)> on_error;
};

// Holds this user's wrapping key for the database key file (the interface
// lives in core, where the store uses it).
using KeyVault = bv::KeyVault;

class Platform : public EventSink, public AppDataFolder, public PathOpener {
 public:
  ~Platform() override = default;

  // ---- loop and threads
  // Runs the UI loop on the calling thread (which becomes the UI thread).
  // `on_ready` runs on it once the loop has started. Returns the exit code.
  virtual int run(Task on_ready) = 0;
  // Runs `task` on the UI thread: inline when called there, else queued. [any]
  virtual void run_on_ui(Task task) = 0;
  virtual bool on_ui_thread() const = 0;  // [any]
  // Asks the loop to end with `code`. The exit-requested handler runs first,
  // on the UI thread; then the loop ends and run() returns `code`. [any]
  virtual void request_exit(int code) = 0;
  virtual void set_exit_requested_handler(Task handler) = 0;
  // Registers the program to be started again after the loop has ended. [any]
  virtual void request_restart() = 0;

  // ---- single instance
  // Called on the UI thread when another launch of the program hands over.
  virtual void set_second_instance_handler(std::function<void(std::vector<std::string> args)> handler) = 0;

  // ---- folders
  // AppDataFolder::app_data_dir: the per-user application data folder
  // (created, mode 0700).
  Result<std::filesystem::path> app_data_dir() override = 0;

  // ---- main window [UI]
  virtual Status create_main_window(const MainWindowSpec& desc) = 0;
  virtual bool has_main_window() const = 0;
  // Shows, restores (un-minimises) and focuses it.
  virtual void show_main_window() = 0;
  virtual void hide_main_window() = 0;
  virtual bool main_window_visible() const = 0;
  // The user or the page asked to close the main window; the handler decides.
  virtual void set_close_requested_handler(Task handler) = 0;
  virtual void minimize_main_window() = 0;
  virtual void toggle_maximize_main_window() = 0;
  virtual bool main_window_maximized() const = 0;
  virtual void start_dragging_main_window() = 0;
  virtual void request_user_attention(bool on) = 0;
  // The page has drawn in this theme: from now on the page alone paints the
  // window, and a window created later starts in this theme.
  virtual void set_main_window_theme(bool dark) = 0;

  // ---- page
  // EventSink::emit: an event to the page, in call order. [any]
  virtual void set_page_call_handler(PageCallHandler handler) = 0;

  // ---- tray [UI]
  virtual Status create_tray(TraySpec desc) = 0;
  virtual void set_tray_tooltip(std::string tooltip) = 0;
  virtual void set_tray_title(std::string title) = 0;
  virtual void set_tray_item_text(const std::string& id, std::string text) = 0;

  // ---- notifications [any]; showing never blocks the caller
  virtual void show_notification(NotificationSpec desc) = 0;
  virtual Status set_notification_click_handler(std::function<void(uint32_t id)> handler) = 0;

  // ---- start at login
  virtual Status set_autostart(bool enabled) = 0;
  virtual Result<bool> autostart_enabled() = 0;

  // ---- clipboard and opener
  virtual Status clipboard_write_text(std::string text) = 0;
  virtual Status open_url(const std::string& url) = 0;
  Status open_path(const std::filesystem::path& path) override = 0;  // PathOpener
  virtual Status reveal_path(const std::filesystem::path& path) = 0;

  // ---- key protection
  virtual std::shared_ptr<KeyVault> key_vault() = 0;

  // ---- a start that fails [UI]
  // Shows `text` in a modal error dialog with `heading`, and returns once the
  // user has closed it; returns at once where no display is available. Only
  // for a start that is about to end the program.
  virtual void show_startup_failure(const std::string& heading, const std::string& text) = 0;
};

}  // namespace bv::platform
