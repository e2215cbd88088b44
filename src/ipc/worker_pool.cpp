#include "ipc/worker_pool.h"

#include <algorithm>

namespace bv::ipc {

WorkerPool::WorkerPool(size_t threads, size_t max_threads) {
  threads = std::max<size_t>(threads, 1);
  max_ = std::max(threads, max_threads);
  std::lock_guard<std::mutex> lock(mu_);
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) add_worker();
}

WorkerPool::~WorkerPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Workers are only added under the lock and never once stopping_ is set.
  {
    std::lock_guard<std::mutex> lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void WorkerPool::add_worker() {
  ++idle_;  // idle from the start, so a burst of posts starts one worker per task
  threads_.emplace_back([this] { run(); });
}

size_t WorkerPool::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_.size();
}

void WorkerPool::post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(std::move(task));
    // Every queued task needs an idle worker of its own; grow when there is none.
    if (!stopping_ && tasks_.size() > idle_ && threads_.size() < max_) add_worker();
  }
  cv_.notify_one();
}

void WorkerPool::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) return;  // stopping, nothing left
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    ++idle_;
  }
}

}  // namespace bv::ipc
