// Catching the local store up from the service's sync feed after each
// connection of the live stream.
//
// A pass reads the badge counts (the tray's pending count), the agent list
// (the "agents_cache" meta value) and the message feed from the stored
// cursor onward (store writes, notifications, a download wake), then stores
// the new cursor and marks conversations beyond the service's retention.
//
// Invariants:
//  - at most one pass runs per Catchup at a time (one Catchup per engine);
//  - a pass is skipped when the last successful pass for the same account
//    ended less than `skip_after_success` before;
//  - a pass writes only while the signed-in account is the one it started
//    with; a sign-out or another account's sign-in ends it;
//  - the destructor stops a running pass (requests are time-limited) and
//    joins its thread.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/events.h"
#include "core/http/http_client.h"
#include "core/json/json.h"
#include "core/sse/hooks.h"
#include "core/sse/stream_records.h"
#include "core/sync/api_get.h"
#include "core/sync/catchup_store.h"

namespace bv::sync {

struct CatchupTimings {
  Millis skip_after_success{30000};
  Millis retry_wait{60000};  // between failed attempts of a pass
  int attempts = 3;
  ApiTimings api;
  // The conversations' "recent" window: messages newer than this are kept.
  Millis recent_window{259200000};

  CatchupTimings scaled(double f) const {
    CatchupTimings t = *this;
    auto s = [f](Millis m) { return Millis{static_cast<int64_t>(static_cast<double>(m.count()) * f)}; };
    t.skip_after_success = s(skip_after_success);
    t.retry_wait = s(retry_wait);
    t.api = api.scaled(f);
    return t;
  }
};

// The signed-in user as the engine holds it, copied.
struct Credentials {
  std::optional<std::string> token;
  std::optional<std::string> account;
};

struct CatchupDeps {
  std::shared_ptr<http::Client> http;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<sse::FrameNotifier> notifier;  // may be null
  std::shared_ptr<sse::PendingCount> pending;    // may be null
  std::function<void()> download_wake;           // may be empty
  std::shared_ptr<CatchupStore> store;
  std::shared_ptr<Clock> clock;
  std::string api_base;  // e.g. "https://host/api"
  CatchupTimings timings;
  // Reads the engine's current token and account (short holds, copies).
  std::function<Credentials()> credentials;
};

// Maps one service message of a feed item to a row; none without a string
// "id" and "conversation_id".
std::optional<db::MessageRow> api_message_to_row(const OrderedJson& message, const std::string& account,
                                                 const std::optional<std::string>& agent,
                                                 const std::optional<std::string>& thread);

class Catchup final : public sse::CatchupTrigger {
 public:
  explicit Catchup(CatchupDeps deps);
  ~Catchup() override;
  Catchup(const Catchup&) = delete;
  Catchup& operator=(const Catchup&) = delete;

  // Starts a pass on a thread of its own and returns at once; does nothing
  // while a pass runs.
  void trigger() override;
  // Runs a pass on the calling thread (nothing when one runs already).
  void run_pass();
  bool running() const { return running_.load(); }

 private:
  struct PassContext;
  // The pass itself, once running_ has been claimed for it; clears it on exit.
  void claimed_pass();
  Status reconcile_once(PassContext& pass);
  // The sync feed, one page at a time: fetching it, then applying it to the
  // store (rows, synced-until marks, notifications, the download wake).
  struct FeedPage {
    OrderedJson body;
    bool has_more = false;
    std::optional<int64_t> next;       // "next_seq"
    std::optional<int64_t> retention;  // "retention_days"
  };
  struct Applied {
    uint64_t got = 0;     // rows the store wrote
    int64_t dropped = 0;  // messages outside the sync window
  };
  Result<FeedPage> fetch_feed_page(PassContext& pass, int64_t since);
  // Fails (without writing further) once the signed-in account has changed.
  Result<Applied> apply_feed_page(PassContext& pass, const OrderedJson& page, int64_t since, int64_t next,
                                  int64_t cutoff, std::map<std::string, int64_t>& cache);
  void sync_badges(PassContext& pass);
  void sync_agents_paged(PassContext& pass);
  bool keep_in_sync_window(PassContext& pass, const db::MessageRow& row, int64_t cutoff,
                           std::map<std::string, int64_t>& cache);
  void apply_cloud_expired(PassContext& pass, int64_t days);
  Status still_current(const PassContext& pass) const;

  CatchupDeps deps_;
  StopSignal stop_;
  std::atomic<bool> running_{false};
  std::mutex mu_;  // guards worker_ and last_ok_
  std::thread worker_;
  std::map<std::string, int64_t> last_ok_;  // account -> ms of its last successful pass
};

}  // namespace bv::sync
