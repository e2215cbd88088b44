// The update scheduler: one thread that runs a background check after the
// first delay, then again after each interval, for as long as it lives.
// Refused checks (another check or an installation running) count as checks.
#pragma once

#include <memory>
#include <thread>

#include "core/clock.h"
#include "updater/settings.h"
#include "updater/updater.h"

namespace bv::updater {

class Scheduler {
 public:
  // Starts the thread. `updater` is shared with the commands.
  Scheduler(std::shared_ptr<Updater> updater, Timings timings);
  // Stops the thread between checks and joins it (a running check ends
  // first). The program never destroys its scheduler.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

 private:
  StopSignal stop_;
  std::thread thread_;
};

// Starts the scheduler (the setup step calls this once).
std::unique_ptr<Scheduler> spawn_scheduler(std::shared_ptr<Updater> updater, Timings timings);

}  // namespace bv::updater
