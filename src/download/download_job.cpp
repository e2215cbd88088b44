// One download job: from a claimed row (state 1) to its final state. The
// steps in order: refuse a URL with control characters, probe the size,
// refuse a size above the cap, place the file (adopting a complete one),
// note the resume point, then the transfer loop under a stall watchdog.
//
// Threads: a job runs on its manager's job thread; the manager's one stall
// watchdog thread watches every running job and stops watching a job before
// the job returns.
#include <mutex>
#include <thread>

#include "core/db/db.h"
#include "core/log/log.h"
#include "download/download_manager.h"
#include "download/file_names.h"

namespace bv::download {
namespace fs = std::filesystem;
using Kind = DownloadOutcome::Kind;

// Shared by a job's progress callback and its stall watchdog; the lock is
// held only to read or write the fields. Outside the anonymous namespace, as
// the jobs and watches that hold it are declared in download_manager.h.
struct ProgressThrottle {
  std::mutex mu;
  uint64_t last_done = 0;
  std::chrono::steady_clock::time_point last_emit;
  std::chrono::steady_clock::time_point last_change;
  // When the transfer began, and the bytes received since (a part file
  // started afresh counts from 0 again, resumed bytes not at all).
  std::chrono::steady_clock::time_point started;
  uint64_t received = 0;
};

namespace {

db::AttachmentPatch state_patch(int32_t state) {
  db::AttachmentPatch p;
  p.state = state;
  return p;
}

}  // namespace

// What the stall watchdog watches of one job.
struct StallWatch {
  std::string id;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<ProgressThrottle> throttle;
  std::shared_ptr<std::atomic<bool>> stalled;
  std::shared_ptr<Clock> clock;
  DownloadTimings timings;
  // When the watchdog looks next (real time: one tick after the last look).
  std::chrono::steady_clock::time_point next_look;

  // Whether the job got bytes within the stall limit and, after the grace
  // period, at the least average rate; when not, it marks the job stalled
  // and tells it to stop. True when it did (the job is no longer watched).
  bool look() {
    if (cancel->load()) return true;
    std::string why;
    {
      std::lock_guard<std::mutex> lock(throttle->mu);
      const auto now = clock->steady_now();
      const std::string done = " done=" + std::to_string(throttle->last_done);
      if (now - throttle->last_change > timings.stall_after) why = "download stall id=" + id + done;
      else if (below_min_rate(throttle->received, std::chrono::duration_cast<Millis>(now - throttle->started), timings))
        why = "download too slow id=" + id + done + ": less than " + std::to_string(timings.min_rate) +
              " bytes/s on average";
    }
    if (why.empty()) return false;
    log::warn(kTarget, why);
    stalled->store(true);
    cancel->store(true);
    return true;
  }
};

// The job of one claimed row. It works on its own copy of the row; the
// manager's store, client, slots and bookkeeping are reached as its friend.
class DownloadJob {
 public:
  DownloadJob(DownloadManager& manager, db::AttachmentRow row, std::shared_ptr<std::atomic<bool>> cancel)
      : m_(manager), row_(std::move(row)), id_(row_.id), cancel_(std::move(cancel)) {}

  Status run() {
    // Cut at a NUL, or altered by another control byte, the URL would name
    // another address: never fetched, not even probed.
    if (has_control_char(row_.url)) return Error("url contains a control character");
    // A negative size from the service means unknown.
    if (row_.size && *row_.size < 0) row_.size.reset();
    if (!row_.size) probe_size();
    cap_ = m_.resolve_max_auto_bytes(id_);
    if (std::optional<uint64_t> over = size_over_cap()) return m_.mark_skipped(id_, *over, cap_);
    if (std::optional<Status> ended = place()) return *ended;
    const uint64_t start = resume_point();
    start_throttle(start);
    // Watched from here until the job returns.
    const uint64_t key = m_.watchdog_->watch(stall_watch());
    struct Unwatch {
      StallWatchdog& dog;
      uint64_t key;
      ~Unwatch() { dog.unwatch(key); }
    } unwatch{*m_.watchdog_, key};
    return transfer();
  }

 private:
  // The size (and version) from a HEAD request, stored when it is readable.
  // The version of a part file already begun stays the one it was started
  // with: a resume must match that, not what the server has now.
  void probe_size() {
    m_.head_slots_.acquire();
    auto probe = head_content_length(*m_.http_, row_.url, m_.timings_.http.head_timeout);
    m_.head_slots_.release();
    if (!probe || probe->length > static_cast<uint64_t>(INT64_MAX)) return;
    row_.size = static_cast<int64_t>(probe->length);
    db::AttachmentPatch p;
    p.size = row_.size;
    std::error_code ec;
    if (probe->etag && !fs::exists(m_.part_path_for(row_), ec)) {
      p.etag = probe->etag;
      row_.etag = probe->etag;
    }
    record("size", std::move(p));
  }

  // Logs the job's start; the known size when it is above the cap.
  std::optional<uint64_t> size_over_cap() const {
    const std::string state = std::to_string(row_.state);
    if (!row_.size) {
      log::info(kTarget, "attachment enqueue id=" + id_ + " size=unknown state=" + state);
      return std::nullopt;
    }
    const auto size = static_cast<uint64_t>(*row_.size);
    log::info(kTarget, "attachment enqueue id=" + id_ + " size=" + std::to_string(size) + " state=" + state);
    if (size <= cap_) return std::nullopt;
    log::info(kTarget, "attachment over threshold id=" + id_ + " size=" + std::to_string(size) +
                           " limit=" + std::to_string(cap_));
    return size;
  }

  // Where the file goes, checked to lie in its month folder of the files
  // folder. A complete file from an earlier run is adopted: the job ends.
  std::optional<Status> place() {
    final_path_ = m_.final_path_for(row_);
    part_ = m_.part_path_for(row_);
    if (!path_inside(m_.files_dir_, final_path_) || final_path_.parent_path().parent_path() != m_.files_dir_)
      return Error("download path outside the files folder: " + final_path_.string());
    std::error_code ec;
    fs::create_directories(final_path_.parent_path(), ec);
    if (!fs::is_regular_file(fs::symlink_status(final_path_, ec))) return std::nullopt;
    auto len = fs::file_size(final_path_, ec);
    return m_.finish_ok(row_, final_path_, ec ? 0 : len);
  }

  // The length of a part file left by an earlier job, stored as done.
  uint64_t resume_point() {
    std::error_code ec;
    auto len = fs::file_size(part_, ec);
    const uint64_t start = ec ? 0 : len;
    if (start > 0) {
      db::AttachmentPatch p;
      p.done = static_cast<int64_t>(start);
      record("resume point", std::move(p));
    }
    return start;
  }

  // The first progress callback emits; the stall clock starts now.
  void start_throttle(uint64_t start) {
    const auto now = m_.clock_->steady_now();
    throttle_->last_done = start;
    throttle_->last_emit = now - m_.timings_.progress_gap;
    throttle_->last_change = now;
    throttle_->started = now;
    throttle_->received = 0;
  }

  std::shared_ptr<StallWatch> stall_watch() const {
    auto w = std::make_shared<StallWatch>();
    w->id = id_;
    w->cancel = cancel_;
    w->throttle = throttle_;
    w->stalled = stalled_;
    w->clock = m_.clock_;
    w->timings = m_.timings_;
    w->next_look = std::chrono::steady_clock::now() + m_.timings_.watchdog_tick;
    return w;
  }

  Status transfer() {
    const TransferHooks hooks = make_hooks();
    for (;;) {
      if (cancel_->load() || stalled_->load()) {
        stopped();
        return {};
      }
      TransferOptions options{row_.url, part_, row_.etag, cap_, row_.size, m_.timings_.http};
      auto out = download_resumable(*m_.http_, options, *cancel_, hooks);
      if (!out) return out.error();
      if (std::optional<Status> ended = settle_outcome(*out)) return *ended;
    }
  }

  TransferHooks make_hooks() {
    TransferHooks hooks;
    hooks.progress = [this](uint64_t done, uint64_t total) { on_progress(done, total); };
    hooks.new_file = [this](const std::optional<std::string>& validator, std::optional<uint64_t> size) {
      on_new_file(validator, size);
    };
    hooks.sleep = [&m = m_](Millis d) { m.shutdown_signal_.wait_for(d); };
    return hooks;
  }

  // Every chunk moves the stall clock; the store and the page hear of it at
  // most once per progress gap.
  void on_progress(uint64_t done, uint64_t total) {
    const auto now = m_.clock_->steady_now();
    bool due = false;
    {
      std::lock_guard<std::mutex> lock(throttle_->mu);
      throttle_->received += done >= throttle_->last_done ? done - throttle_->last_done : done;
      throttle_->last_done = done;
      throttle_->last_change = now;
      if (now - throttle_->last_emit >= m_.timings_.progress_gap) {
        throttle_->last_emit = now;
        due = true;
      }
    }
    if (!due) return;
    // A chunk that completes the known size is stored by the completion
    // moments later; the page hears of it now.
    if (total == 0 || done != total) {
      db::AttachmentPatch p;
      p.done = static_cast<int64_t>(std::min<uint64_t>(done, INT64_MAX));
      if (total != 0) p.size = static_cast<int64_t>(std::min<uint64_t>(total, INT64_MAX));
      record("progress", std::move(p));
    }
    m_.emit("dl_progress", progress_payload(id_, done, total));
  }

  // A new part file: a later resume must match this version (an empty tag
  // stands for none) and its size.
  void on_new_file(const std::optional<std::string>& validator, std::optional<uint64_t> size) {
    {
      // The bytes counted so far were of a part file now dropped.
      std::lock_guard<std::mutex> lock(throttle_->mu);
      throttle_->last_done = 0;
    }
    db::AttachmentPatch p;
    if (validator.value_or("") != row_.etag.value_or("")) {
      row_.etag = validator.value_or("");
      p.etag = row_.etag;
    }
    if (size && *size <= static_cast<uint64_t>(INT64_MAX) && row_.size != static_cast<int64_t>(*size)) {
      row_.size = static_cast<int64_t>(*size);
      p.size = row_.size;
    }
    if (p.etag || p.size) record("version", std::move(p));
  }

  // The row's state after one transfer; nothing when the loop goes on.
  std::optional<Status> settle_outcome(const DownloadOutcome& out) {
    switch (out.kind) {
      case Kind::Completed: return completed(out);
      case Kind::TooLarge: {
        std::error_code ec;
        fs::remove(part_, ec);
        return m_.mark_skipped(id_, out.bytes, cap_);
      }
      case Kind::NotFound: m_.settle(id_, state_patch(db::attachment_state::kFailed)); return Status{};
      case Kind::Forbidden: return forbidden();
      case Kind::RetriesExhausted: retries_exhausted(out); return Status{};
      case Kind::Cancelled: stopped(); return Status{};
    }
    return Status{};
  }

  Status completed(const DownloadOutcome& out) {
    // The store holds the validator of a new part file already (new_file).
    if (out.etag && out.etag != row_.etag) {
      row_.etag = out.etag;
      db::AttachmentPatch p;
      p.etag = out.etag;
      record("etag", std::move(p));
    }
    if (Status st = move_into_place(part_, final_path_); !st) return st;
    m_.add_files_bytes(out.bytes);
    return m_.finish_ok(row_, final_path_, out.bytes);
  }

  // The first refusal is retried once without the URL's query (a signed URL
  // that expired); the second fails the row.
  std::optional<Status> forbidden() {
    if (refreshed_) {
      m_.settle(id_, state_patch(db::attachment_state::kFailed));
      return Status{};
    }
    refreshed_ = true;
    row_.url = strip_url_query(row_.url);
    log::info(kTarget, "403 refresh url once id=" + id_);
    db::AttachmentPatch p;
    p.url = row_.url;
    record("url", std::move(p));
    return std::nullopt;
  }

  void retries_exhausted(const DownloadOutcome& out) {
    if (!out.reason.empty()) log::warn(kTarget, "download failed id=" + id_ + ": " + out.reason);
    db::AttachmentPatch p;
    p.state = db::attachment_state::kFailed;
    p.retry = row_.retry + 1;
    m_.settle(id_, std::move(p));
  }

  // Cancelled or stalled. A stall is a failed attempt of the row: it counts
  // towards its retries and the row waits its back-off before a pass claims
  // it again, so stalling servers cannot keep the job slots from other rows.
  void stopped() {
    if (!stalled_->load()) {
      m_.settle(id_, state_patch(db::attachment_state::kQueued));
      return;
    }
    db::AttachmentPatch p;
    p.retry = row_.retry + 1;
    if (*p.retry >= kMaxAttempts) {
      p.state = db::attachment_state::kFailed;
      log::warn(kTarget, "download failed id=" + id_ + ": stalled " + std::to_string(*p.retry) + " times");
    } else {
      p.state = db::attachment_state::kQueued;
      m_.hold_back(id_, backoff_delay(static_cast<uint32_t>(*p.retry), m_.timings_.http.backoff_unit));
    }
    m_.settle(id_, std::move(p));
  }

  // Bookkeeping that does not decide the row's state: a store that refuses
  // it is logged and the job goes on.
  void record(std::string_view what, db::AttachmentPatch patch) const {
    if (Status st = m_.db_->update_attachment(id_, std::move(patch)); !st)
      log::warn(kTarget, "download " + std::string(what) + " id=" + id_ + " not stored: " + st.error().chain());
  }

  DownloadManager& m_;
  db::AttachmentRow row_;
  const std::string id_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  uint64_t cap_ = 0;
  fs::path final_path_;
  fs::path part_;
  std::shared_ptr<std::atomic<bool>> stalled_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ProgressThrottle> throttle_ = std::make_shared<ProgressThrottle>();
  bool refreshed_ = false;
};

// ---- the stall watchdog

uint64_t StallWatchdog::watch(std::shared_ptr<StallWatch> watch) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  const uint64_t key = ++last_key_;
  watched_.emplace(key, std::move(watch));
  cv_.notify_all();
  return key;
}

void StallWatchdog::unwatch(uint64_t key) {
  std::lock_guard<std::mutex> lock(mu_);
  watched_.erase(key);
}

StallWatchdog::~StallWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StallWatchdog::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!ended_) {
    auto next = std::chrono::steady_clock::time_point::max();
    const auto now = std::chrono::steady_clock::now();
    for (auto it = watched_.begin(); it != watched_.end();) {
      StallWatch& w = *it->second;
      if (w.next_look <= now) {
        if (w.look()) {
          it = watched_.erase(it);
          continue;
        }
        w.next_look = now + w.timings.watchdog_tick;
      }
      next = std::min(next, w.next_look);
      ++it;
    }
    if (next == std::chrono::steady_clock::time_point::max()) cv_.wait(lock);
    else cv_.wait_until(lock, next);
  }
}

Status DownloadManager::download_job(db::AttachmentRow row, const std::shared_ptr<std::atomic<bool>>& cancel) {
  return DownloadJob(*this, std::move(row), cancel).run();
}

}  // namespace bv::download
