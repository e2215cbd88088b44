// Parts of the GTK backend, each in its own file. GtkPlatform owns one of
// each and calls them on the UI thread only.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace bv::platform {

// The main window with its web view, page bridge and shell operations.
class GtkMainWindow {
 public:
  struct Callbacks {
    Task close_requested;                                 // the window's close was asked for
    PageCallHandler page_call;                            // a call from the page
    std::function<std::filesystem::path()> files_dir;     // the folder bvfile:// serves
    std::function<std::filesystem::path()> app_data_dir;  // holds the web view's storage
    bool automation = false;                              // see GtkPlatformOptions::automation
    Task automation_ended;                                // the automation session closed the web view
  };
  static Result<std::unique_ptr<GtkMainWindow>> create(const MainWindowSpec& desc, Callbacks callbacks);
  virtual ~GtkMainWindow() = default;
  virtual void show() = 0;  // show, restore, focus
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool maximized() const = 0;
  virtual void start_dragging() = 0;
  virtual void request_user_attention(bool on) = 0;
  // The page has drawn in this theme: the window stops painting its own background.
  virtual void set_theme(bool dark) = 0;
  virtual void emit(std::string_view event, const std::string& payload_json) = 0;
};

// Where the tray icon is shown at the moment.
enum class TrayHost { None, StatusNotifier, XEmbed };

// The tray icon: StatusNotifierItem with a dbusmenu menu, XEmbed fallback.
class GtkTray {
 public:
  static Result<std::unique_ptr<GtkTray>> create(TraySpec desc);
  virtual ~GtkTray() = default;
  virtual void set_tooltip(const std::string& tooltip) = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_item_text(const std::string& id, const std::string& text) = 0;
  virtual TrayHost host() const = 0;
};

// Desktop notifications over org.freedesktop.Notifications.
class GtkNotifications {
 public:
  static std::unique_ptr<GtkNotifications> create();
  virtual ~GtkNotifications() = default;
  virtual void show(NotificationSpec desc) = 0;  // never blocks
  virtual Status set_click_handler(std::function<void(uint32_t id)> handler) = 0;
};

// Start at login, clipboard and opener.
Status autostart_set(bool enabled);
Result<bool> autostart_get();
Status clipboard_set_text(const std::string& text);
Status open_url_with_default_handler(const std::string& url);
Status open_path_with_default_handler(const std::filesystem::path& path);
Status reveal_path_in_file_manager(const std::filesystem::path& path);

// This user's wrapping key for the database key file (Secret Service, with a
// key file fallback).
std::shared_ptr<KeyVault> make_desktop_key_vault();

}  // namespace bv::platform
