// The main window's life: bringing it up (creating it when needed) and the
// close request, which only hides it to the tray and raises a one-time hint.
//
// All of it runs on the UI thread except ensure_main_window, which may be
// called from any thread (the command that activates the app runs on a
// worker): there each step is posted to the UI thread and awaited.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/platform.h"

namespace bv::app::assets {
struct AssetTable;
}

namespace bv::app::window {

// The log target of the window's lines.
inline constexpr const char* kWindowTarget = "brivane_windows::window";

inline constexpr std::string_view kTrayHintKey = "tray_hint_shown";

// The main window as the program creates it: "main", the product name,
// 1120 x 660, at least 960 x 600, frameless, transparent, no shadow,
// centred, the logo as its icon, the product name with "确定"/"取消" on the
// page's dialogs, the page "index.html" from `assets` (none served when
// null), the content-security policy for the service's origin, and local
// files below the files folder. Start-up builds it once, for the window
// shell, through which every path that creates the window goes.
platform::MainWindowSpec main_window_spec(const assets::AssetTable* assets);

// What the app's scheme serves from an asset table (which must outlive it).
std::function<std::optional<platform::PageFile>(std::string_view path)> page_files(const assets::AssetTable& assets);

// Shows, restores and focuses the existing main window, or creates it from
// `desc` (a new window is visible already). Returns the window error when it
// cannot be created. [any]
Status ensure_main_window(platform::Platform& platform, const platform::MainWindowSpec& desc);

// What the close handler uses once the setup step has registered the
// application state. Each hook drops its own errors.
struct CloseHooks {
  // The notification service learns that the window is not visible (which
  // also forgets the open conversation).
  std::function<void(bool visible)> set_window_visible;
  // The stored "tray_hint_shown" value; nothing when missing or unreadable.
  std::function<std::optional<std::string>()> read_hint_flag;
  // Stores "1" under "tray_hint_shown".
  std::function<void()> record_hint_flag;
  // Shows the one-time tray hint through the notification service
  // (NotifyService::show_tray_hint).
  std::function<void()> show_hint;
};

// The close request of the main window, in this order: the window is not
// closed; hide it; stop here while `hooks` is null (setup not finished);
// tell the notification service; stop when the stored flag is exactly "1";
// store "1"; show the hint. [UI]
void handle_close_request(platform::Platform& platform, const CloseHooks* hooks);

}  // namespace bv::app::window
