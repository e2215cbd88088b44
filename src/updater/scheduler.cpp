/*
 * Runs the updater's check on one thread that waits on a stop signal between runs, so destruction
 * need not sit out a whole interval.
 */
#include "updater/scheduler.h"

namespace bv::updater {

Scheduler::Scheduler(std::shared_ptr<Updater> updater, Timings timings) {
  // Filled in before the thread starts, because the loop calls it after each check.
  if (!timings.next_interval) timings.next_interval = [] { return next_periodic_interval(); };
  thread_ = std::thread([this, updater = std::move(updater), timings = std::move(timings)] {
    if (stop_.wait_for(timings.first_check)) return;
    while (true) {
      updater->check(false);
      if (stop_.wait_for(timings.next_interval())) return;
    }
  });
}

Scheduler::~Scheduler() {
  stop_.stop();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<Scheduler> spawn_scheduler(std::shared_ptr<Updater> updater, Timings timings) {
  return std::make_unique<Scheduler>(std::move(updater), std::move(timings));
}

}  // namespace bv::updater
