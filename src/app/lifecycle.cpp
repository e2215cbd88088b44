#include "app/lifecycle.h"

#include <thread>

#include "app/logging/logging.h"
#include "core/db/db.h"
#include "core/log/log.h"
#include "core/panic.h"
#include "download/download_manager.h"

namespace bv::app {

void install_crash_recovery() {
  install_panic_hook([] { logging::drain_log(std::chrono::seconds(1)); });
}

void graceful_shutdown(const ShutdownSteps* steps) {
  if (!steps) return;
  if (steps->clear_token) steps->clear_token();
  // The pause gives the stream engine time to apply ClearToken and close its
  // connection before downloads are reset and the store is flushed.
  std::this_thread::sleep_for(steps->settle);
  if (steps->reset_downloading) {
    auto r = steps->reset_downloading();
    if (!r.ok()) log::warn(kLifecycleTarget, "reset downloading attachments: " + r.error().chain());
  }
  if (steps->flush) {
    Status st = steps->flush();
    if (st.ok()) log::info(kLifecycleTarget, "db flushed on shutdown");
    else log::warn(kLifecycleTarget, "db flush failed: " + st.error().chain());
  }
}

ShutdownSteps shutdown_steps_for(const AppState& state) {
  ShutdownSteps steps;
  std::shared_ptr<db::Db> db = state.db;
  std::shared_ptr<download::DownloadManager> downloads = state.downloads;
  steps.reset_downloading = [db, downloads]() -> Result<uint64_t> {
    // No new claims from here on, and the running jobs end before their rows
    // are reset: a job left running would write its row afterwards and could
    // be the last holder of the store while the process exits.
    if (downloads && !downloads->shutdown(kDownloadStopLimit))
      log::warn(kLifecycleTarget, "downloads still stopping at exit");
    return db->reset_downloading_attachments();
  };
  steps.flush = [db]() -> Status { return db->flush(); };
  return steps;
}

}  // namespace bv::app
