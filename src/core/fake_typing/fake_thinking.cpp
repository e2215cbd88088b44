/*
 * Sends the page placeholder reply frames from one background thread per accepted start, until
 * that thread is stopped, reaches its deadline or the object is destroyed. Starting puts a fresh
 * flag and deadline in two maps and gives the thread the same shared atomics, so later touches and
 * stops reach a running ticker through the maps. Threads that have ended stay in a list until a
 * later start or the destructor joins them.
 */
#include "core/fake_typing/fake_thinking.h"

#include <limits>

#include "core/json/json.h"
#include "core/log/log.h"
#include "core/text/text.h"

namespace bv::fake_typing {
namespace {
constexpr const char* kTarget = "brivane_windows::core::fake_typing";
}

uint64_t max_secs_from(std::optional<std::string_view> value) {
  constexpr uint64_t kDefault = 60;
  if (!value) return kDefault;
  std::string_view v = *value;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return kDefault;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return kDefault;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so n never wraps: with n at 1844674407370955161 a final digit 5
    // still fits 64 bits, while 6 falls back to the default.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return kDefault;
    n = n * 10 + d;
  }
  return n == 0 ? kDefault : n;
}

std::string thinking_frame_json(const std::string& thread_id) {
  Json frame = {
      {"data", {{"done", false}, {"fake", true}, {"status", "thinking"}, {"text", "思考中..."}}},
      {"thread_id", thread_id},
      {"type", "reply"},
  };
  // The replace handler substitutes invalid UTF-8 in the id; the strict default would throw, here
  // on a ticker thread.
  return frame.dump(-1, ' ', false, Json::error_handler_t::replace);
}

FakeThinking::FakeThinking(std::shared_ptr<EventSink> events, std::shared_ptr<Clock> clock, ThinkingTimings timings,
                           std::function<uint64_t()> max_secs_source)
    : events_(std::move(events)),
      clock_(clock ? std::move(clock) : system_clock()),
      timings_(timings),
      max_secs_(max_secs_source ? std::move(max_secs_source) : [] { return max_secs_from(std::nullopt); }) {}

// The signal must be stopped before joining, or each join would wait for its ticker's deadline.
// Holding tickers_mu_ meanwhile is possible because run_ticker never takes it.
FakeThinking::~FakeThinking() {
  shutdown_.stop();
  std::lock_guard<std::mutex> lock(tickers_mu_);
  for (auto& t : tickers_)
    if (t.thread.joinable()) t.thread.join();
}

// Clamping the clock to 0 and the unit to at least 1 keeps the subtraction from overflowing and
// the division defined. With the default unit, 60 seconds gives now + 60000.
int64_t FakeThinking::deadline_from_now() const {
  int64_t now = std::max<int64_t>(clock_->now_ms(), 0);
  uint64_t secs = max_secs_();
  // Saturating: a huge setting means "no practical deadline".
  const auto unit = static_cast<uint64_t>(std::max<int64_t>(timings_.second.count(), 1));
  const auto room = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - now);
  if (secs > room / unit) return std::numeric_limits<int64_t>::max();
  return now + static_cast<int64_t>(secs * unit);
}

void FakeThinking::reap_finished() {
  std::lock_guard<std::mutex> lock(tickers_mu_);
  for (auto it = tickers_.begin(); it != tickers_.end();) {
    // The flag is set as the thread's last step, so this join hardly waits.
    if (it->finished->load()) {
      it->thread.join();
      it = tickers_.erase(it);
    } else {
      ++it;
    }
  }
}

void FakeThinking::start(std::string_view thread_id) {
  std::string id = std::string(text::trim(thread_id));
  if (id.empty()) return;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto deadline = std::make_shared<std::atomic<int64_t>>(deadline_from_now());
  {
    std::lock_guard<std::mutex> flags(stop_flags_mu_);
    std::lock_guard<std::mutex> dls(deadlines_mu_);
    auto it = stop_flags_.find(id);
    if (it != stop_flags_.end()) {
      // Ends the older ticker of the same thread. A restart therefore passes even when the table
      // is full; only a new id is turned away.
      it->second->exchange(true);
    } else if (stop_flags_.size() >= kMaxTracked) {
      return;
    }
    stop_flags_[id] = flag;
    deadlines_[id] = deadline;
  }
  // Must come before the lock below, since it takes the same non-recursive mutex.
  reap_finished();
  std::lock_guard<std::mutex> lock(tickers_mu_);
  if (shutdown_.stopped()) return;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  tickers_.push_back(Ticker{std::thread([this, id, flag, deadline, finished] {
                              run_ticker(id, flag, deadline);
                              finished->store(true);
                            }),
                            finished});
}

void FakeThinking::touch(std::string_view thread_id) {
  std::string id = std::string(text::trim(thread_id));
  if (id.empty()) return;
  {
    std::lock_guard<std::mutex> flags(stop_flags_mu_);
    if (!stop_flags_.count(id)) return;
  }
  // Computed with no lock held, because it calls the supplied lifetime source. The entry may
  // vanish meanwhile, hence the second lookup.
  int64_t next = deadline_from_now();
  std::lock_guard<std::mutex> dls(deadlines_mu_);
  auto it = deadlines_.find(id);
  if (it != deadlines_.end()) it->second->exchange(next);
}

void FakeThinking::stop(std::string_view thread_id) {
  std::string id = std::string(text::trim(thread_id));
  if (id.empty()) return;
  {
    std::lock_guard<std::mutex> flags(stop_flags_mu_);
    auto it = stop_flags_.find(id);
    if (it != stop_flags_.end()) {
      // The ticker sees this only after its current wait, so its thread can outlive the entry by
      // up to a tick.
      it->second->exchange(true);
      stop_flags_.erase(it);
    }
  }
  std::lock_guard<std::mutex> dls(deadlines_mu_);
  deadlines_.erase(id);
}

bool FakeThinking::tracked(const std::string& trimmed_id) const {
  std::lock_guard<std::mutex> flags(stop_flags_mu_);
  return stop_flags_.count(trimmed_id) > 0;
}

size_t FakeThinking::tracked_count() const {
  std::lock_guard<std::mutex> flags(stop_flags_mu_);
  return stop_flags_.size();
}

// Waits first, so nothing is sent before one full tick. With a 10 s tick and a 60 s lifetime,
// frames go out at about 10, 20, 30, 40 and 50 s, and the next check meets the deadline.
void FakeThinking::run_ticker(const std::string& id, const Flag& flag, const Deadline& deadline) {
  const std::string frame = thinking_frame_json(id);
  for (;;) {
    if (shutdown_.wait_until(*clock_, clock_->steady_now() + timings_.tick, timings_.tick)) break;
    if (flag->load()) break;
    if (clock_->now_ms() >= deadline->load()) break;
    if (events_) events_->emit("frame", frame);
  }
  {
    std::lock_guard<std::mutex> flags(stop_flags_mu_);
    auto it = stop_flags_.find(id);
    // Compares pointers, not values: after a restart the map holds another flag object, and its
    // entries must stay.
    if (it != stop_flags_.end() && it->second == flag) {
      stop_flags_.erase(it);
      std::lock_guard<std::mutex> dls(deadlines_mu_);
      deadlines_.erase(id);
    }
  }
  log::debug(kTarget, "fake thinking stopped thread_id=" + id);
}

}  // namespace bv::fake_typing
