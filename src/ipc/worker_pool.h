// Worker threads taking tasks from one FIFO queue.
//
// The pool starts with `threads` workers and grows, up to `max_threads`,
// whenever a task is posted while no worker is idle, so tasks that block on
// the network (an avatar from a host that never answers) cannot hold back
// the ones queued behind them. Workers, once started, stay until the pool
// is destroyed.
//
// Tasks are detached: nobody waits for them. The destructor lets the workers
// finish every queued task, then joins them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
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

 private:
  void run();
  void add_worker();  // with mu_ held
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  size_t idle_ = 0;
  size_t max_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace bv::ipc
