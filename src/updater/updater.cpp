#include "updater/updater.h"

#include <nlohmann/json.hpp>

namespace bv::updater {

void PendingSlotUpdater::check(bool) {}

void PendingSlotUpdater::emit_error(const std::string& message) {
  if (!events_) return;
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["stage"] = "error";
  p["message"] = message;
  p["manual"] = true;
  events_->emit("update_state", p.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

Status PendingSlotUpdater::install(bool) {
  if (!state_) return Error(kNotInitialised);
  bool expected = false;
  if (!state_->busy.compare_exchange_strong(expected, true)) {
    emit_error(kBusy);
    return Error(kBusy);
  }
  std::optional<PendingUpdate> update;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    update = std::move(state_->pending);
    state_->pending.reset();
  }
  state_->busy.store(false);
  if (!update) {
    emit_error(kNothingPending);
    return Error(kNothingPending);
  }
  // Downloading, verifying and installing belong to the self-update
  // component; this build has none.
  return Error("update installation is not available in this build");
}

}  // namespace bv::updater
