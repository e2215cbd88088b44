// The update commands' side of self-update: the pending-update slot with its
// busy flag, and the interface through which the commands run a check or an
// installation. The self-update component fills in the real check and
// installation; until then a check finds nothing and an installation finds
// nothing pending.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/events.h"

namespace bv::updater {

// The fixed texts of the installation's refusals.
inline constexpr const char* kNotInitialised = "更新模块未初始化";
inline constexpr const char* kBusy = "正在检查或下载更新，请稍候";
inline constexpr const char* kLockFailed = "更新状态锁失败";
inline constexpr const char* kNothingPending = "没有可安装的更新，请先检查更新";

// An update found by the last check.
struct PendingUpdate {
  std::string version;
  std::string notes;
};

// Registered once by the setup step. `busy` is held while a check or an
// installation runs; `pending` is taken out (emptied) by an installation.
struct UpdaterPending {
  std::mutex mu;
  std::optional<PendingUpdate> pending;
  std::atomic<bool> busy{false};
};

class Updater {
 public:
  virtual ~Updater() = default;
  // Runs the check to its end, reporting through `update_state` events.
  // Never fails.
  virtual void check(bool manual) = 0;
  // Downloads, verifies and installs the pending update; the error is the
  // text the page gets.
  virtual Status install(bool restart) = 0;
};

// The updater until the self-update component exists: the check finds
// nothing; the installation takes the busy flag and the pending update and
// refuses with "没有可安装的更新，请先检查更新" when there is none.
class PendingSlotUpdater final : public Updater {
 public:
  // `events` (the application handle) may be null; it outlives this.
  PendingSlotUpdater(std::shared_ptr<UpdaterPending> state, EventSink* events)
      : state_(std::move(state)), events_(events) {}
  void check(bool manual) override;
  Status install(bool restart) override;

 private:
  void emit_error(const std::string& message);
  std::shared_ptr<UpdaterPending> state_;
  EventSink* events_;
};

}  // namespace bv::updater
