/*
 * Brings the local store up to date with the service for the signed-in account, one pass at a
 * time. trigger starts a pass on a worker thread and run_pass runs it on the caller's; both claim
 * running_ first. A pass repeats reconcile_once until it succeeds, is aborted or runs out of
 * attempts. A round refreshes the badges, then the agent list, then pulls message pages from the
 * stored cursor, and stores the new cursor once the pull has finished. Credentials are captured at
 * the start, so still_current is checked along the way in case the account changes during a
 * request.
 */
#include "core/sync/catchup.h"

#include <algorithm>
#include <limits>

#include "build_config.h"
#include "core/log/log.h"
#include "core/sync/agent_names.h"
#include "core/text/text.h"

namespace bv::sync {
namespace {
// Page size times page cap bounds one round: at most 20 × 50 = 1000 agents and 20 × 500 = 10000
// feed entries are asked for.
constexpr int kAgentPageSize = 50;
constexpr int kAgentPageCap = 20;
constexpr int kFeedPageSize = 500;
constexpr int kFeedPageCap = 20;
constexpr int64_t kDayMs = 86400000;

// A JSON number that fits a signed 64-bit integer (no fraction).
std::optional<int64_t> as_i64(const OrderedJson& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  // Tested first because the library's is_number_integer is also true for unsigned numbers, which
  // would then skip the range check.
  if (it->is_number_unsigned()) {
    auto u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return std::nullopt;
}

std::optional<std::string> as_str(const OrderedJson& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> as_bool(const OrderedJson& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

const OrderedJson* as_array(const OrderedJson& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return nullptr;
  return &*it;
}

std::string compact_json(const OrderedJson& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t r;
  // The subtraction can overflow downwards only when b is positive and upwards only when it is
  // negative, so the sign of b picks the limit.
  if (__builtin_sub_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return r;
}
}  // namespace

// Travels by reference through the steps of one pass. Token and account stay as they were at the
// start, while agents is filled by sync_agents_paged and read when notification titles are made,
// also in later rounds of the same pass.
struct Catchup::PassContext {
  std::string token;
  std::string account;
  bool aborted = false;  // the sign-in changed or the catch-up is stopping: no retry
  OrderedJson agents;    // the agent list this pass fetched and stored (null: none)
};

namespace {
// A feed message's notification title: the agent's name from the list the
// pass fetched, else the message's sender name, else the agent id, else the
// product name; as the live path chooses.
std::string notice_title(const OrderedJson& agents, const std::optional<std::string>& agent,
                         const OrderedJson& message) {
  std::optional<std::string> name = agent_name(agents, agent, std::nullopt);
  if (!name) {
    const std::string_view sender = text::trim(as_str(message, "sender_name").value_or(""));
    if (!sender.empty()) name = std::string(sender);
  }
  if (!name && agent && !text::trim(*agent).empty()) name = std::string(text::trim(*agent));
  return name.value_or(build::kProductName) + " · 新消息";
}
}  // namespace

// Only id and conversation_id are required; without either, the result is empty and
// apply_feed_page skips the message. Other fields fall back to defaults, and the message's own
// account_id wins over the pass's account.
std::optional<db::MessageRow> api_message_to_row(const OrderedJson& m, const std::string& account,
                                                 const std::optional<std::string>& agent,
                                                 const std::optional<std::string>& thread) {
  auto id = as_str(m, "id");
  auto conversation = as_str(m, "conversation_id");
  if (!id || !conversation) return std::nullopt;
  db::MessageRow row = db::received_message_row(*id, as_str(m, "account_id").value_or(account), *conversation,
                                                as_i64(m, "created_at").value_or(0));
  row.agent_id = agent;
  row.thread_id = thread.value_or("");
  auto role = as_str(m, "message_role");
  // Any role but system or assistant, a missing one included, is stored as 0.
  row.role = role == "system" ? 2 : role == "assistant" ? 1 : 0;
  row.kind = as_str(m, "message_type").value_or("text");
  row.content = as_str(m, "message_content").value_or("");
  if (auto info = m.find("message_info"); info != m.end()) row.extra_json = compact_json(*info);
  row.seq = as_i64(m, "seq").value_or(0);
  return row;
}

Catchup::Catchup(CatchupDeps deps) : deps_(std::move(deps)) {
  if (!deps_.clock) deps_.clock = system_clock();
}

// The worker is joined without holding mu_: a pass takes mu_ itself (its
// skip check and its success mark).
Catchup::~Catchup() {
  // Set before mu_ is taken, so a trigger that gets the lock afterwards sees the stop and starts
  // no thread that nobody would join.
  stop_.stop();
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(mu_);
    worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
}

// The flag is claimed here, before the thread exists, so that a pass that
// owns it has always been started, and a worker found joinable once the
// claim succeeded has already cleared the flag (and released mu_ for good).
void Catchup::trigger() {
  if (stop_.stopped()) return;
  bool expected = false;
  if (!running_.compare_exchange_strong(expected, true)) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (stop_.stopped()) {
    // No pass will run to clear the flag, so it is released here.
    running_.store(false);
    return;
  }
  // Assigning to a thread that is still joinable would terminate the process, so the finished
  // worker is joined first.
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread([this] { claimed_pass(); });
}

// Fails once the catch-up is stopping, nobody is signed in or the account differs. A new token for
// the same account passes, and the pass goes on with the token it started with.
Status Catchup::still_current(const PassContext& pass) const {
  if (stop_.stopped()) return Error("catch-up stopped");
  Credentials now = deps_.credentials ? deps_.credentials() : Credentials{};
  if (!now.token || now.account != pass.account) return Error("signed-in account changed");
  return {};
}

void Catchup::run_pass() {
  bool expected = false;
  if (!running_.compare_exchange_strong(expected, true)) return;
  claimed_pass();
}

// The caller must have set running_ already; the guard clears it on every return, the early ones
// included.
void Catchup::claimed_pass() {
  struct Guard {
    std::atomic<bool>& flag;
    ~Guard() { flag.store(false); }
  } guard{running_};

  Credentials creds = deps_.credentials ? deps_.credentials() : Credentials{};
  if (!creds.token || !creds.account) return;
  const int64_t now = std::max<int64_t>(deps_.clock->now_ms(), 0);
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = last_ok_.find(*creds.account);
    if (it != last_ok_.end() && it->second > 0 &&
        saturating_sub(now, it->second) < deps_.timings.skip_after_success.count())
      return;
  }

  PassContext pass;
  pass.token = *creds.token;
  pass.account = *creds.account;
  std::optional<Error> last;
  const int total = deps_.timings.attempts;
  for (int round = 1; round <= total; ++round) {
    Status st = reconcile_once(pass);
    if (st) {
      std::lock_guard<std::mutex> lock(mu_);
      // The clock is read again here, so the skip window counts from when the pass finished, not
      // from when it began.
      last_ok_[pass.account] = std::max<int64_t>(deps_.clock->now_ms(), 0);
      return;
    }
    log::error(kSyncTarget, "reconcile round " + std::to_string(round) + "/" + std::to_string(total) +
                                " failed: " + st.error().chain());
    last = st.error();
    if (round == total || pass.aborted) break;
    if (!still_current(pass)) break;
    log::warn(kSyncTarget,
              "reconcile will retry in " + std::to_string((deps_.timings.retry_wait.count() + 500) / 1000) + "s");
    if (stop_.wait_for(deps_.timings.retry_wait)) break;
  }
  // The breaks above lead here; the fallback text serves an attempts value below 1, when no round
  // ran.
  log::warn(kSyncTarget, "sync reconcile failed: " + (last ? last->chain() : std::string("reconcile failed")));
}

void Catchup::sync_badges(PassContext& pass) {
  auto badges = api_get_retry(*deps_.http, deps_.api_base, pass.token, "/overview/badges", deps_.timings.api, &stop_);
  if (!badges) {
    log::warn(kSyncTarget, "sync badges: " + badges.error().chain());
    return;
  }
  // The request may have gone through several retries, so the account is checked again before its
  // counts reach the tray and the page.
  if (!still_current(pass)) return;
  int64_t count = as_i64(*badges, "pending_approval").value_or(0);
  if (deps_.pending) deps_.pending->update_pending(count);
  OrderedJson delta = OrderedJson::object();
  delta["badges"] = *badges;
  if (deps_.events) deps_.events->emit("conv_delta", compact_json(delta));
}

// Collects the pages into one list and publishes it after the last. A failed page returns early,
// leaving the cached list and pass.agents as they were.
void Catchup::sync_agents_paged(PassContext& pass) {
  int page = 1;
  int fetched = 0;
  OrderedJson list = OrderedJson::array();
  for (;;) {
    auto value =
        api_get_retry(*deps_.http, deps_.api_base, pass.token,
                      "/agents?current_page=" + std::to_string(page) + "&page_size=" + std::to_string(kAgentPageSize),
                      deps_.timings.api, &stop_);
    if (!value) {
      log::warn(kSyncTarget, "sync agents: " + value.error().chain());
      return;
    }
    ++fetched;
    int64_t n = 0;
    if (const OrderedJson* items = as_array(*value, "list")) {
      for (const auto& a : *items) list.push_back(a);
      n = static_cast<int64_t>(items->size());
    }
    // has_more decides when present, then paginator.total_page. With neither, a full page suggests
    // another: 50 entries ask for the next page, 49 end the loop.
    bool more;
    if (auto has_more = as_bool(*value, "has_more")) {
      more = *has_more;
    } else if (auto total = value->is_object() && value->contains("paginator")
                                ? as_i64((*value)["paginator"], "total_page")
                                : std::nullopt) {
      more = page < *total;
    } else {
      more = n >= kAgentPageSize;
    }
    if (!more) break;
    ++page;
    // The cap also ends a list that keeps reporting more; the entries gathered so far are still
    // stored and sent.
    if (fetched >= kAgentPageCap) break;
  }
  log::info(kSyncTarget, "sync agents pages=" + std::to_string(page) + " total=" + std::to_string(list.size()));
  if (!still_current(pass)) return;
  if (Status st = deps_.store->meta_set("agents_cache", compact_json(list)); !st)
    log::warn(kSyncTarget, "sync agents cache not stored: " + st.error().chain());
  // Copied before the move below empties list, and kept even when the store refused it, so titles
  // can still use it.
  pass.agents = list;
  OrderedJson payload = OrderedJson::object();
  payload["list"] = std::move(list);
  if (deps_.events) deps_.events->emit("agents_sync", compact_json(payload));
}

// Keeps a message that lies past the conversation's mark or is recent enough. With a mark of 120,
// seq 121 is kept at any age, while seq 120 needs a created_at at or after cutoff.
bool Catchup::keep_in_sync_window(PassContext& pass, const db::MessageRow& row, int64_t cutoff,
                                  std::map<std::string, int64_t>& cache) {
  auto it = cache.find(row.conversation_id);
  int64_t last;
  if (it != cache.end()) {
    last = it->second;
  } else {
    auto read = deps_.store->last_read_seq(pass.account, row.conversation_id);
    if (read && read.value() && *read.value() > 0) {
      last = *read.value();
    } else {
      // With no usable read position the store's highest seq serves as the mark; if that cannot be
      // read either, the mark is 0 and any positive seq passes.
      auto max = deps_.store->max_seq_in_conv(pass.account, row.conversation_id);
      last = max ? max.value() : 0;
    }
    // Remembered for the whole round, so rows stored from earlier pages do not raise the mark for
    // later ones.
    cache[row.conversation_id] = last;
  }
  return row.seq > last || row.created_at >= cutoff;
}

// Marks the conversations whose earliest created time is older than the retention span. For 30
// days the span is 2592000000 ms; a time exactly on the threshold is not yet expired.
void Catchup::apply_cloud_expired(PassContext& pass, int64_t days) {
  const int64_t now = std::max<int64_t>(deps_.clock->now_ms(), 0);
  auto earliest = deps_.store->earliest_created_by_conv(pass.account);
  if (!earliest) return;
  int64_t span;
  if (__builtin_mul_overflow(days, kDayMs, &span))
    span = days > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  const int64_t threshold = saturating_sub(now, span);
  for (const auto& [conversation, created] : earliest.value()) {
    if (created >= threshold) continue;
    if (Status st = deps_.store->mark_cloud_expired(pass.account, conversation); !st)
      log::warn(kSyncTarget, "sync cloud expiry of " + conversation + " not stored: " + st.error().chain());
  }
}

Result<Catchup::FeedPage> Catchup::fetch_feed_page(PassContext& pass, int64_t since) {
  auto body = api_get_retry(*deps_.http, deps_.api_base, pass.token,
                            "/sync/pull?since_seq=" + std::to_string(since) + "&limit=" + std::to_string(kFeedPageSize),
                            deps_.timings.api, &stop_);
  if (!body) return std::move(body).error();
  FeedPage page;
  page.retention = as_i64(*body, "retention_days");
  page.has_more = as_bool(*body, "has_more").value_or(false);
  page.next = as_i64(*body, "next_seq");
  page.body = std::move(body).value();
  return page;
}

// Filters one page into rows and matching notices, advances the cursor of each conversation listed
// with an id, then writes the rows in one batch. An error return means still_current failed; store
// failures do not end the call.
Result<Catchup::Applied> Catchup::apply_feed_page(PassContext& pass, const OrderedJson& page, int64_t since,
                                                  int64_t next, int64_t cutoff, std::map<std::string, int64_t>& cache) {
  std::vector<db::MessageRow> rows;
  std::vector<sse::SyncNoticeItem> batch;
  Applied applied;
  if (const OrderedJson* items = as_array(page, "list")) {
    for (const auto& item : *items) {
      const std::string conversation = as_str(item, "conversation_id").value_or("");
      const std::optional<std::string> agent = as_str(item, "agent_id");
      const std::string thread = as_str(item, "thread_id").value_or("");
      int64_t high = since;
      if (const OrderedJson* messages = as_array(item, "messages")) {
        for (const auto& m : *messages) {
          auto row = api_message_to_row(m, pass.account, agent, thread);
          if (!row) continue;
          if (!keep_in_sync_window(pass, *row, cutoff, cache)) {
            ++applied.dropped;
            continue;
          }
          batch.push_back(sse::SyncNoticeItem{thread.empty() ? row->conversation_id : thread,
                                              notice_title(pass.agents, agent, m), row->content});
          // Must stay ahead of the next statement, which moves the row away.
          high = std::max(high, row->seq);
          rows.push_back(std::move(*row));
        }
      }
      if (!conversation.empty()) {
        if (auto st = still_current(pass); !st) return std::move(st).error();
        // With since 100, next 600 and a highest kept seq of 450, the value is 600. If the page
        // gave no next_seq, next is 100 and the value is 450.
        if (Status st = deps_.store->upsert_synced_until(pass.account, conversation, std::max(high, next)); !st)
          log::warn(kSyncTarget, "sync cursor of " + conversation + " not stored: " + st.error().chain());
      }
    }
  }
  if (!rows.empty()) {
    if (auto st = still_current(pass); !st) return std::move(st).error();
    // A batch the store refuses is not retried: the cursor still moves past
    // it, so one bad batch cannot stall every later pass.
    auto written = deps_.store->upsert_messages(std::move(rows));
    applied.got = written ? written.value() : 0;
    if (deps_.notifier) deps_.notifier->on_sync_batch(batch);
    if (deps_.download_wake) deps_.download_wake();
  }
  return applied;
}

// The agent list comes before the feed because notice titles look names up in it. Errors passed
// through abort end the whole pass, while a failed cursor read or write or a failed pull lets
// claimed_pass try another round.
Status Catchup::reconcile_once(PassContext& pass) {
  auto abort = [&](Status st) {
    pass.aborted = true;
    return std::move(st).context("catch-up stopped");
  };

  sync_badges(pass);
  if (auto st = still_current(pass); !st) return abort(std::move(st));
  sync_agents_paged(pass);
  if (auto st = still_current(pass); !st) return abort(std::move(st));

  auto cursor = deps_.store->sync_since_seq(pass.account);
  if (!cursor) {
    log::error(kSyncTarget, "sync_since_seq failed, skip reconcile this round: " + cursor.error().chain());
    return cursor.error();
  }
  int64_t since = cursor.value();
  const int64_t cutoff = std::max<int64_t>(deps_.clock->now_ms(), 0) - deps_.timings.recent_window.count();
  std::optional<int64_t> retention;
  std::map<std::string, int64_t> cache;
  bool done = false;
  bool capped = false;
  std::optional<Error> feed_error;

  for (int round = 0; round < kFeedPageCap; ++round) {
    const int64_t asked = since;
    auto page = fetch_feed_page(pass, since);
    if (!page) {
      log::warn(kSyncTarget, "sync pull: " + page.error().chain());
      feed_error = page.error();
      break;
    }
    if (auto st = still_current(pass); !st) return abort(std::move(st));
    // A later page that gives retention_days replaces the earlier value; one without it leaves the
    // value alone.
    if (page->retention) retention = page->retention;
    const bool has_more = page->has_more;
    const int64_t next = page->next.value_or(since);
    auto applied = apply_feed_page(pass, page->body, since, next, cutoff, cache);
    if (!applied) return abort(std::move(applied).error());
    const uint64_t got = applied->got;
    const int64_t dropped = applied->dropped;
    log::info(kSyncTarget, "sync pull since_seq=" + std::to_string(asked) + " got=" + std::to_string(got) +
                               " dropped=" + std::to_string(dropped) + " has_more=" + (has_more ? "true" : "false") +
                               " round=" + std::to_string(round));
    // Advances in memory only. If the third page fails, the stored cursor has not moved and the
    // next round asks for the first page again.
    since = next;
    if (!has_more) {
      done = true;
      break;
    }
    if (round == kFeedPageCap - 1) {
      log::warn(kSyncTarget, "sync pull hit " + std::to_string(kFeedPageCap) + " rounds cap, defer remaining");
      capped = true;
    }
  }

  if (feed_error) return *feed_error;
  if (done || capped) {
    // At the page cap the cursor reached is stored too, so a long feed
    // advances from pass to pass instead of repeating its first pages.
    if (auto st = still_current(pass); !st) return abort(std::move(st));
    if (auto st = deps_.store->set_sync_cursor(pass.account, since); !st) return std::move(st).error();
  }
  // Reached only after the pull ended without error and the cursor was stored; when no page gave
  // retention_days, nothing is marked.
  if (retention) {
    if (auto st = still_current(pass); !st) return abort(std::move(st));
    apply_cloud_expired(pass, *retention);
  }
  return {};
}

}  // namespace bv::sync
