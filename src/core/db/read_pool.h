// A small pool of keyed read connections.
//
// Invariants: at most `max` connections exist; each is opened, keyed and
// given the pragmas by the opener before it is handed out; a borrowed
// connection is used by one caller at a time and returns on the lease's
// destruction; get() hands out the most recently returned idle connection
// (its page cache is the warmest). A connection older than `max_lifetime` or idle longer than
// `idle_timeout` is closed and replaced (on borrow, and by the maintenance
// thread every `maintenance_interval`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "core/db/sqlite.h"
#include "core/error.h"

namespace bv::db {

struct ReadPoolSettings {
  size_t max_connections = 4;
  std::chrono::milliseconds wait{30000};
  std::chrono::milliseconds max_lifetime{1800000};
  std::chrono::milliseconds idle_timeout{600000};
  std::chrono::milliseconds maintenance_interval{30000};
};

class ReadPool {
 public:
  using Opener = std::function<Result<Connection>()>;

  struct Entry {
    Connection conn;
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point last_used;
  };

  class Lease {
   public:
    Lease(ReadPool* pool, Entry entry) : pool_(pool), entry_(std::move(entry)) {}
    Lease(Lease&& o) noexcept : pool_(o.pool_), entry_(std::move(o.entry_)) { o.pool_ = nullptr; }
    Lease(const Lease&) = delete;
    ~Lease();
    Connection& conn() { return entry_.conn; }

   private:
    ReadPool* pool_;
    Entry entry_;
  };

  // Opens all `max_connections` connections before returning. The pool's
  // own error: the first opener failure.
  static Result<std::unique_ptr<ReadPool>> build(Opener opener, ReadPoolSettings settings,
                                                 std::shared_ptr<Clock> clock);
  ~ReadPool();

  // Borrows a connection, waiting up to `wait` for a free one. Errors carry
  // the context "read pool".
  Result<Lease> get();

 private:
  ReadPool(Opener opener, ReadPoolSettings settings, std::shared_ptr<Clock> clock);
  bool expired(const Entry& e, std::chrono::steady_clock::time_point now) const;
  Result<Entry> open_entry();
  // Opens a connection for a slot already counted in total_, with `lock`
  // released; a failed open gives the slot back and wakes one waiter.
  Result<Lease> lease_fresh(std::unique_lock<std::mutex>& lock);
  void give_back(Entry entry);
  void maintain();

  Opener opener_;
  ReadPoolSettings settings_;
  std::shared_ptr<Clock> clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Entry> idle_;
  size_t total_ = 0;  // idle + borrowed + being opened
  bool stopping_ = false;
  StopSignal stop_;
  std::thread maintenance_;
};

}  // namespace bv::db
