// The notification service: decides which live frames and catch-up batches
// raise a desktop notification, what it says, and where a click on it leads.
//
// Inputs come from several threads: live frames from the stream engine's
// thread, batches from the catch-up, the open conversation from a command
// task, the window's visibility from the UI thread. One lock guards the
// decision state (Ctx); it is held only for the map and field updates and is
// released before a title is resolved, the store is read or a notification
// is shown, so a slow store or notification server never blocks the others.
// Showing goes through the platform, which never blocks the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include "build_config.h"

#include "core/clock.h"
#include "core/error.h"
#include "core/events.h"
#include "core/sse/frame_text.h"
#include "core/sse/stream_records.h"
#include "platform/platform.h"

namespace bv::app::notify {

struct NotifyTimings {
  // At most one reply notification per thread within this span.
  int64_t throttle_ms = 5000;
};

// The two store reads that name an agent in a title. Each gives the value or
// none, or an error; a missing hook or a failed read counts as none.
struct NotifyStoreReads {
  // The most recent non-empty agent id stored for a thread.
  std::function<Result<std::optional<std::string>>(const std::string& thread_id)> agent_id_by_thread;
  // A meta value of the store (the service reads "agents_cache").
  std::function<Result<std::optional<std::string>>(const std::string& key)> meta_get;
};

class NotifyService final : public sse::FrameNotifier {
 public:
  struct Deps {
    // Shows notifications and answers whether the main window is visible.
    // Must outlive the service.
    platform::Platform* desktop = nullptr;
    // Receives `navigate` when a notification is clicked. Must outlive the
    // service (normally the platform itself).
    EventSink* page = nullptr;
    NotifyStoreReads store;
    std::shared_ptr<Clock> clock = system_clock();
    NotifyTimings timings;
  };

  explicit NotifyService(Deps deps);

  // ---- sse::FrameNotifier [any thread]
  // A reply's text is read only from frames whose text can be shown (until
  // a thread's first preview, and the last, done, frame); a frame's data is
  // parsed only for approvals, its message only for a title.
  void on_live_frame(const sse::LiveFrame& frame) override;
  void on_sync_batch(const std::vector<sse::SyncNoticeItem>& items) override;

  // The thread open in the window as the page reported it (stored as given).
  void set_active_thread(std::optional<std::string> thread);
  std::optional<std::string> active_thread() const;
  // Hiding the window (false) also forgets the open thread.
  void set_window_visible(bool visible);
  // Asks the platform whether the main window exists and is visible and
  // stores the answer. From the UI thread or any other (then it waits for
  // the UI thread's answer).
  void refresh_window_visible();
  void set_muted(std::set<std::string> muted);

  // Installs the click handler on the platform: a click on a notification
  // that carries a route emits `navigate` {to: route}. A failure is logged
  // and returned; start-up goes on.
  Status register_notification_actions();

  // The one-time hint, on the first close of the main window, that the
  // program keeps running in the tray. It carries no route.
  void show_tray_hint();

  // The route a click on notification `id` leads to, if any.
  std::optional<std::string> route_of(uint32_t id) const;

 private:
  struct Ctx {
    std::optional<std::string> active_thread;
    std::set<std::string> muted;
    std::map<std::string, int64_t> last_notified_ms;
    std::map<std::string, std::string> thread_titles;
    std::map<std::string, std::string> first_preview;
    bool window_visible = false;
  };

  // The click routes of shown notifications by id. A notification with the
  // same id replaces the earlier one, and so does its route. Kept apart from
  // Ctx: a click touches no decision state.
  struct Routes {
    mutable std::mutex mu;
    std::map<uint32_t, std::string> by_id;
    void set(uint32_t id, std::optional<std::string> route);
    std::optional<std::string> get(uint32_t id) const;
  };

  int64_t now_ms() const;
  // With mu_ held.
  bool should_notify(const Ctx& ctx, const std::string& thread, int64_t now_ms) const;
  bool has_first_preview(const std::string& thread) const;
  std::string resolve_title(const sse::LiveFrame& frame, const std::string& thread,
                            const std::optional<std::string>& cached_title) const;
  void show_reply(const std::string& title, const std::string& body, const std::string& thread);
  void show_approval(const sse::LiveFrame& frame);

  Deps deps_;
  mutable std::mutex mu_;
  Ctx ctx_;
  std::shared_ptr<Routes> routes_ = std::make_shared<Routes>();
};

// The close hint's texts and id. Reply and approval ids are hashes of their
// thread or approval; the hint takes the fixed id 0.
inline constexpr uint32_t kTrayHintId = 0;
inline constexpr const char* kTrayHintTitle = build::kProductName;
inline constexpr const char* kTrayHintBody = "已最小化到托盘，应用仍在接收消息";

}  // namespace bv::app::notify
