#include "ipc/worker_pool.h"

#include <algorithm>

namespace bv::ipc {

WorkerPool::WorkerPool(size_t threads, size_t max_threads) {
  threads = std::max<size_t>(threads, 1);
  max_ = std::max(threads, max_threads);
  std::lock_guard<std::mutex> lock(mu_);
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) add_worker();
}

WorkerPool::~WorkerPool() {
  std::vector<Worker*> parked;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (Worker* w : parked_) w->woken = true;
    parked.swap(parked_);
  }
  for (Worker* w : parked) w->cv.notify_one();
  // Workers are only added under the lock and never once stopping_ is set,
  // so workers_ no longer changes.
  for (auto& w : workers_) w->thread.join();
}

void WorkerPool::add_worker() {
  ++idle_;  // idle from the start, so a burst of posts starts one worker per task
  auto w = std::make_unique<Worker>();
  Worker* self = w.get();
  workers_.push_back(std::move(w));
  self->thread = std::thread([this, self] { run(self); });
}

size_t WorkerPool::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return workers_.size();
}

size_t WorkerPool::parked() const {
  std::lock_guard<std::mutex> lock(mu_);
  return parked_.size();
}

void WorkerPool::post(Task task) {
  Worker* wake = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(std::move(task));
    // Every queued task needs an idle worker of its own; grow when there is none.
    if (!stopping_ && tasks_.size() > idle_ && workers_.size() < max_) add_worker();
    if (!parked_.empty()) {
      wake = parked_.back();
      parked_.pop_back();
      wake->woken = true;
    }
  }
  // With no worker parked, every worker is running a task or about to look
  // at the queue, and the task is taken when one of them does.
  if (wake) wake->cv.notify_one();
}

void WorkerPool::run(Worker* self) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (!tasks_.empty()) {
      --idle_;
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      ++idle_;
      continue;
    }
    if (stopping_) return;
    self->woken = false;
    parked_.push_back(self);
    self->cv.wait(lock, [&] { return self->woken; });
  }
}

}  // namespace bv::ipc
