// Worker threads taking tasks from one FIFO queue.
//
// The pool starts with `threads` workers and grows, up to `max_threads`,
// whenever a task is posted while no worker is idle, so tasks that block on
// the network (an avatar from a host that never answers) cannot hold back
// the ones queued behind them. Workers, once started, stay until the pool
// is destroyed.
//
// A posted task wakes the worker that went idle last (its stack, its
// allocator arena and the caches of the core it ran on are the warmest),
// so calls made one after another run on one thread rather than each on
// the worker that has waited longest. A worker that finishes a task takes
// the next queued one before it waits.
//
// Tasks are detached: nobody waits for them. The destructor lets the workers
// finish every queued task, then joins them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace bv::ipc {

class WorkerPool {
 public:
  using Task = std::function<void()>;
  explicit WorkerPool(size_t threads, size_t max_threads = 0);  // 0: no growth
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(Task task);
  size_t size() const;
  // Workers waiting for a task (started and parked, none of them woken).
  size_t parked() const;

 private:
  struct Worker {
    std::condition_variable cv;
    bool woken = false;  // taken off parked_ by a post or the destructor
    std::thread thread;
  };
  void run(Worker* self);
  void add_worker();  // with mu_ held
  mutable std::mutex mu_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  size_t idle_ = 0;              // workers not running a task, parked or not
  std::vector<Worker*> parked_;  // the one parked last at the back
  size_t max_ = 0;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace bv::ipc
