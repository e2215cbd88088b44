// The tray icon: its menu, its texts and what its clicks do.
//
// setup_tray builds the icon once, on the UI thread, through the platform's
// tray (StatusNotifierItem on Linux). The pending count that the catch-up
// writes afterwards goes through TrayPending (tray_pending.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "build_config.h"
#include "core/error.h"
#include "platform/platform.h"

namespace bv::app::tray {
class TrayPending;
}

namespace bv::app::tray {

inline constexpr const char* kTrayId = "bv-tray";
inline constexpr const char* kItemOpen = "open";
inline constexpr const char* kItemPending = "pending";
inline constexpr const char* kItemQuit = "quit";
inline constexpr const char* kInitialTooltip = build::kProductName;

// "待审批 {count} 条" (a minus sign for a negative count).
std::string pending_label(int64_t count);
// "Brivane · " followed by the pending label.
std::string pending_tooltip(int64_t count);
// The count in decimal when it is greater than 0, else empty.
std::string pending_title(int64_t count);

// The three menu items in their order: open, pending (disabled), quit.
std::vector<platform::TrayMenuItem> tray_menu_items();

// What the tray needs of the rest of the program. Each runs on the UI thread.
struct TrayHooks {
  // The default window icon (PNG). Empty: setup fails.
  std::vector<uint8_t> icon_png;
  // Shows, restores and focuses the main window, creating it when needed.
  std::function<Status()> ensure_main_window;
  // Reads the main window's visibility into the notification service.
  std::function<void()> refresh_window_visible;
  // Clears the stream's token, requeues downloads, flushes the store; blocks.
  std::function<void()> graceful_shutdown;
};

// Builds the tray icon with its menu and fills `pending` with the pending
// item. Fails with "default window icon missing" when the icon is empty, or
// with the platform's text when the icon cannot be built; in both cases
// `pending` already holds the item. [UI]
Status setup_tray(platform::Platform& platform, TrayPending& pending, TrayHooks hooks);

}  // namespace bv::app::tray
