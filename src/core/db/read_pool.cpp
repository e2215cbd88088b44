/*
 * Lends connections from idle_ and counts slots in total_, both guarded by one mutex. A slot is
 * reserved in total_ under the lock before its connection is opened outside it, so slow opens
 * block nobody and the maximum still holds. Borrowing takes from the back of idle_, a lease's
 * destructor puts the connection back there, and a background thread retires expired ones and
 * refills free slots.
 */
#include "core/db/read_pool.h"

#include <pthread.h>

namespace bv::db {

ReadPool::Lease::~Lease() {
  // A moved-from lease has a null pool_, so a connection is given back once.
  if (pool_) pool_->give_back(std::move(entry_));
}

ReadPool::ReadPool(Opener opener, ReadPoolSettings settings, std::shared_ptr<Clock> clock)
    : opener_(std::move(opener)), settings_(settings), clock_(std::move(clock)) {}

Result<std::unique_ptr<ReadPool>> ReadPool::build(Opener opener, ReadPoolSettings settings,
                                                  std::shared_ptr<Clock> clock) {
  std::unique_ptr<ReadPool> pool(new ReadPool(std::move(opener), settings, std::move(clock)));
  for (size_t i = 0; i < settings.max_connections; ++i) {
    auto e = pool->open_entry();
    if (!e) return std::move(e).error();
    pool->idle_.push_back(std::move(*e));
    pool->total_++;
  }
  // The raw pointer stays valid when the unique_ptr moves, and the destructor joins this thread
  // before the members go.
  pool->maintenance_ = std::thread([p = pool.get()] {
    pthread_setname_np(pthread_self(), "bv-db-pool");
    p->maintain();
  });
  return pool;
}

ReadPool::~ReadPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  stop_.stop();
  cv_.notify_all();
  if (maintenance_.joinable()) maintenance_.join();
  // Leases must not outlive the pool (the Db owns both and drops the pool last).
  idle_.clear();
}

bool ReadPool::expired(const Entry& e, std::chrono::steady_clock::time_point now) const {
  // Age counts even for a connection in constant use; reaching a limit exactly already expires it.
  return now - e.created >= settings_.max_lifetime || now - e.last_used >= settings_.idle_timeout;
}

Result<ReadPool::Entry> ReadPool::open_entry() {
  auto c = opener_();
  if (!c) return std::move(c).error();
  auto now = clock_->steady_now();
  return Entry{std::move(*c), now, now};
}

Result<ReadPool::Lease> ReadPool::lease_fresh(std::unique_lock<std::mutex>& lock) {
  auto fresh = open_entry();
  if (!fresh) {
    // Callers arrive with the lock released. Success leaves total_ alone, as the slot just passes
    // from opening to borrowed.
    lock.lock();
    total_--;
    cv_.notify_one();
    return std::move(fresh).error().context("read pool");
  }
  return Lease(this, std::move(*fresh));
}

Result<ReadPool::Lease> ReadPool::get() {
  std::unique_lock<std::mutex> lock(mu_);
  // Fixed before the loop, so repeated wakeups do not extend the wait.
  auto deadline = std::chrono::steady_clock::now() + settings_.wait;
  while (true) {
    if (stopping_) return Error("pool closed").context("read pool");
    if (!idle_.empty()) {
      // The most recently used connection: its page cache is the warmest.
      Entry e = std::move(idle_.back());
      idle_.pop_back();
      if (!expired(e, clock_->steady_now())) return Lease(this, std::move(e));
      // Retire it and open a replacement in its slot, outside the lock.
      lock.unlock();
      // Drops the old connection before the new one opens, keeping within the maximum; total_
      // still counts the slot.
      e.conn = Connection();
      return lease_fresh(lock);
    }
    // Reached when a failed open has given its slot back.
    if (total_ < settings_.max_connections) {
      total_++;
      lock.unlock();
      return lease_fresh(lock);
    }
    // After a timeout, a connection or slot freed at the last moment is still taken by another
    // pass.
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
        total_ >= settings_.max_connections)
      return Error("timed out waiting for connection").context("read pool");
  }
}

void ReadPool::give_back(Entry entry) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    entry.last_used = clock_->steady_now();
    idle_.push_back(std::move(entry));
  }
  cv_.notify_one();
}

void ReadPool::maintain() {
  while (!stop_.wait_for(settings_.maintenance_interval)) {
    std::deque<Entry> retired;
    size_t missing = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto now = clock_->steady_now();
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (expired(*it, now)) {
          retired.push_back(std::move(*it));
          it = idle_.erase(it);
          total_--;
        } else {
          ++it;
        }
      }
      // With a maximum of 4 and two of 4 expired, total_ falls to 2 and missing is 2. Slots lost
      // to earlier failed opens are refilled here too.
      missing = settings_.max_connections - total_;
      total_ += missing;  // reserved for the replacements below
    }
    retired.clear();  // closes them outside the lock
    for (size_t i = 0; i < missing; ++i) {
      auto e = open_entry();
      std::lock_guard<std::mutex> lock(mu_);
      if (e) {
        idle_.push_back(std::move(*e));
      } else {
        total_--;
      }
      // Wakes a waiter on failure as well, since it can now try the freed slot itself.
      cv_.notify_one();
    }
  }
}

}  // namespace bv::db
