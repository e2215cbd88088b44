// The holder of the tray's "pending" menu item, shared by the start-up (which
// fills it through setup_tray) and the stream's catch-up (which writes the
// count of approvals waiting for the user).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/sse/stream_records.h"
#include "platform/platform.h"

namespace bv::app::tray {

class TrayPending final : public sse::PendingCount {
 public:
  TrayPending() = default;

  // Sets the pending item's text, the tooltip and the title from `count`.
  // Safe from any thread: the changes are carried out on the UI thread in
  // call order; the caller does not wait for them. Before setup_tray has run
  // nothing changes. Never fails.
  void update_pending(int64_t count) override;

  // setup_tray: the pending item exists (replaces any earlier one).
  void hold_item(platform::Platform& platform);
  // setup_tray: the icon exists.
  void icon_built(platform::Platform& platform);

 private:
  // Invariant: item_ is only read or written with mu_ held; it is held
  // only while the item's text is handed over, never across the tooltip
  // and title changes.
  std::mutex mu_;
  platform::Platform* item_ = nullptr;
  std::atomic<platform::Platform*> icon_{nullptr};
};

}  // namespace bv::app::tray
