#include "app/tray/tray.h"

#include "app/tray/tray_pending.h"
#include "build_config.h"

namespace bv::app::tray {

std::string pending_label(int64_t count) { return "待审批 " + std::to_string(count) + " 条"; }

std::string pending_tooltip(int64_t count) { return std::string(build::kProductName) + " · " + pending_label(count); }

std::string pending_title(int64_t count) { return count > 0 ? std::to_string(count) : std::string(); }

std::vector<platform::TrayMenuItem> tray_menu_items() {
  return {
      {kItemOpen, std::string("打开 ") + build::kProductName, true},
      {kItemPending, pending_label(0), false},
      {kItemQuit, "退出", true},
  };
}

Status setup_tray(platform::Platform& platform, TrayPending& pending, TrayHooks hooks) {
  platform::TraySpec desc;
  desc.items = tray_menu_items();
  pending.hold_item(platform);
  if (hooks.icon_png.empty()) return Error("default window icon missing");
  desc.icon_png = std::move(hooks.icon_png);
  desc.tooltip = kInitialTooltip;

  // Opening from the menu or by a left click: errors leave the window as it was.
  auto open = [ensure = hooks.ensure_main_window, refresh = hooks.refresh_window_visible] {
    if (!ensure) return;
    if (ensure().ok() && refresh) refresh();
  };
  desc.on_activate = open;
  desc.on_menu = [open, shutdown = hooks.graceful_shutdown, &platform](const std::string& id) {
    if (id == kItemOpen) {
      open();
    } else if (id == kItemQuit) {
      // The shutdown runs here and again for the exit request that follows:
      // it is safe to repeat, and it must have run before the loop ends.
      if (shutdown) shutdown();
      platform.request_exit(0);
    }
    // "pending" and anything else: nothing.
  };
  if (auto built = platform.create_tray(std::move(desc)); !built.ok()) return built;
  pending.icon_built(platform);
  return {};
}

}  // namespace bv::app::tray
