#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "ipc/worker_pool.h"

namespace bv::testing {
namespace {

using namespace std::chrono_literals;

// Waits (bounded only against a hang) until `pool` has `n` workers parked.
bool parked_within_a_minute(const ipc::WorkerPool& pool, size_t n) {
  for (int i = 0; i < 60000 && pool.parked() != n; ++i) std::this_thread::sleep_for(1ms);
  return pool.parked() == n;
}

// Calls made one after another, each after the pool went quiet again, all
// run on the worker that parked last rather than going round the pool.
TEST(WorkerPool, OneCallAfterAnotherRunsOnTheWorkerThatParkedLast) {
  ipc::WorkerPool pool(8);
  ASSERT_TRUE(parked_within_a_minute(pool, 8));
  std::set<std::thread::id> ran_on;
  for (int i = 0; i < 20; ++i) {
    std::promise<std::thread::id> p;
    pool.post([&] { p.set_value(std::this_thread::get_id()); });
    ran_on.insert(p.get_future().get());
    ASSERT_TRUE(parked_within_a_minute(pool, 8));
  }
  EXPECT_EQ(ran_on.size(), 1u);
}

// A burst runs every task, grows the pool when no worker is idle, and the
// destructor still runs what is queued.
TEST(WorkerPool, BurstsGrowThePoolAndEveryQueuedTaskRuns) {
  std::atomic<int> done{0};
  {
    ipc::WorkerPool pool(2, 6);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    for (int i = 0; i < 6; ++i)
      pool.post([&, gate] {
        gate.wait();
        ++done;
      });
    EXPECT_EQ(pool.size(), 6u);
    for (int i = 0; i < 100; ++i) pool.post([&] { ++done; });
    EXPECT_EQ(pool.size(), 6u);
    release.set_value();
  }
  EXPECT_EQ(done.load(), 106);
}

// Tasks posted by a running task while the pool is being destroyed run too.
TEST(WorkerPool, TasksPostedDuringDestructionStillRun) {
  std::atomic<int> done{0};
  {
    ipc::WorkerPool pool(1);
    std::promise<void> started;
    pool.post([&] {
      started.set_value();
      std::this_thread::sleep_for(50ms);
      pool.post([&] { ++done; });
      ++done;
    });
    started.get_future().wait();
  }
  EXPECT_EQ(done.load(), 2);
}

}  // namespace
}  // namespace bv::testing
