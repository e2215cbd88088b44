/*
 * Passes the pending count to the UI thread in two independent steps, the menu item and then the
 * icon's texts, each skipped until setup_tray has supplied its platform pointer.
 */
#include "app/tray/tray_pending.h"

#include "app/tray/tray.h"

namespace bv::app::tray {

void TrayPending::hold_item(platform::Platform& platform) {
  std::lock_guard<std::mutex> lock(mu_);
  item_ = &platform;
}

void TrayPending::icon_built(platform::Platform& platform) { icon_.store(&platform); }

void TrayPending::update_pending(int64_t count) {
  std::string label = tray::pending_label(count);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (item_) {
      platform::Platform* p = item_;
      p->run_on_ui([p, label] { p->set_tray_item_text(tray::kItemPending, label); });
    }
  }
  // Stays null when building the icon failed, though the item's text is still posted.
  platform::Platform* icon = icon_.load();
  if (!icon) return;
  icon->run_on_ui([icon, tooltip = tray::pending_tooltip(count), title = tray::pending_title(count)]() mutable {
    icon->set_tray_tooltip(std::move(tooltip));
    icon->set_tray_title(std::move(title));
  });
}

}  // namespace bv::app::tray
