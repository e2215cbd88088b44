// One download job: from a claimed row (state 1) to its final state.
#include <mutex>
#include <thread>

#include "core/db/db.h"
#include "core/log/log.h"
#include "download/download_manager.h"
#include "download/file_names.h"

namespace bv::download {
namespace fs = std::filesystem;
using download::kTarget;
using Kind = download::DownloadOutcome::Kind;

namespace {

// Shared by a job's progress callback and its stall watchdog; the lock is
// held only to read or write the fields.
struct ProgressThrottle {
  std::mutex mu;
  uint64_t last_done = 0;
  std::chrono::steady_clock::time_point last_emit;
  std::chrono::steady_clock::time_point last_change;
};

db::AttachmentPatch state_patch(int32_t state) {
  db::AttachmentPatch p;
  p.state = state;
  return p;
}

}  // namespace

Status DownloadManager::download_job(db::AttachmentRow row, const std::shared_ptr<std::atomic<bool>>& cancel) {
  const std::string id = row.id;
  // Cut at a NUL, or altered by another control byte, the URL would name
  // another address: never fetched, not even probed.
  if (download::has_control_char(row.url)) return Error("url contains a control character");
  // A negative size from the service means unknown.
  if (row.size && *row.size < 0) row.size.reset();

  // 1. Size probe.
  if (!row.size) {
    head_slots_.acquire();
    auto probe = download::head_content_length(*http_, row.url, timings_.http.head_timeout);
    head_slots_.release();
    if (probe && probe->length <= static_cast<uint64_t>(INT64_MAX)) {
      row.size = static_cast<int64_t>(probe->length);
      db::AttachmentPatch p;
      p.size = row.size;
      if (probe->etag) {
        p.etag = probe->etag;
        row.etag = probe->etag;
      }
      (void)db_->update_attachment(id, std::move(p));
    }
  }

  // 2-3. The cap.
  const uint64_t cap = resolve_max_auto_bytes(id);
  const std::string state = std::to_string(row.state);
  if (row.size) {
    const auto size = static_cast<uint64_t>(*row.size);
    log::info(kTarget, "attachment enqueue id=" + id + " size=" + std::to_string(size) + " state=" + state);
    if (size > cap) {
      log::info(kTarget, "attachment over threshold id=" + id + " size=" + std::to_string(size) +
                             " limit=" + std::to_string(cap));
      return mark_skipped(id, size, cap);
    }
  } else {
    log::info(kTarget, "attachment enqueue id=" + id + " size=unknown state=" + state);
  }

  // 4-5. Where it goes; a complete file from an earlier run is adopted.
  const fs::path final_path = final_path_for(row);
  const fs::path part = part_path_for(row);
  if (!download::path_inside(files_dir_, final_path) || final_path.parent_path().parent_path() != files_dir_)
    return Error("download path outside the files folder: " + final_path.string());
  std::error_code ec;
  fs::create_directories(final_path.parent_path(), ec);
  if (fs::is_regular_file(fs::symlink_status(final_path, ec))) {
    auto len = fs::file_size(final_path, ec);
    return finish_ok(row, final_path, ec ? 0 : len);
  }

  // 6-7. Resume point, throttle, watchdog.
  auto start_len = fs::file_size(part, ec);
  const uint64_t start = ec ? 0 : start_len;
  if (start > 0) {
    db::AttachmentPatch p;
    p.done = static_cast<int64_t>(start);
    (void)db_->update_attachment(id, std::move(p));
  }
  auto stalled = std::make_shared<std::atomic<bool>>(false);
  auto throttle = std::make_shared<ProgressThrottle>();
  {
    const auto now = clock_->steady_now();
    throttle->last_done = start;
    throttle->last_emit = now - timings_.progress_gap;
    throttle->last_change = now;
  }
  auto job_ended = std::make_shared<StopSignal>();
  std::thread watchdog([id, cancel, throttle, stalled, job_ended, clock = clock_, t = timings_] {
    for (;;) {
      if (job_ended->wait_for(t.watchdog_tick) || cancel->load()) return;
      uint64_t done;
      {
        std::lock_guard<std::mutex> lock(throttle->mu);
        if (clock->steady_now() - throttle->last_change <= t.stall_after) continue;
        done = throttle->last_done;
      }
      log::warn(kTarget, "download stall id=" + id + " done=" + std::to_string(done));
      stalled->store(true);
      cancel->store(true);
      return;
    }
  });
  struct Join {
    std::thread& t;
    StopSignal& s;
    ~Join() {
      s.stop();
      t.join();
    }
  } join{watchdog, *job_ended};

  // 9. Transfer loop.
  bool refreshed = false;
  download::TransferHooks hooks;
  hooks.progress = [&](uint64_t done, uint64_t total) {
    const auto now = clock_->steady_now();
    bool due = false;
    {
      std::lock_guard<std::mutex> lock(throttle->mu);
      throttle->last_done = done;
      throttle->last_change = now;
      if (now - throttle->last_emit >= timings_.progress_gap) {
        throttle->last_emit = now;
        due = true;
      }
    }
    if (!due) return;
    db::AttachmentPatch p;
    p.done = static_cast<int64_t>(std::min<uint64_t>(done, INT64_MAX));
    if (total != 0) p.size = static_cast<int64_t>(std::min<uint64_t>(total, INT64_MAX));
    (void)db_->update_attachment(id, std::move(p));
    emit("dl_progress", download::progress_payload(id, done, total));
  };
  hooks.new_file = [&](const std::optional<std::string>& etag) {
    // A new part file: a later resume must name this version.
    if (!etag) return;
    row.etag = etag;
    db::AttachmentPatch p;
    p.etag = etag;
    (void)db_->update_attachment(id, std::move(p));
  };
  hooks.sleep = [this](Millis d) { shutdown_signal_.wait_for(d); };
  // A stall is a failed attempt of the row: it counts towards its retries and
  // the row waits its back-off before a pass claims it again, so stalling
  // servers cannot keep the job slots from other rows.
  auto stopped = [&] {
    if (!stalled->load()) {
      settle(id, state_patch(db::attachment_state::kQueued));
      return;
    }
    db::AttachmentPatch p;
    p.retry = row.retry + 1;
    if (*p.retry >= download::kMaxAttempts) {
      p.state = db::attachment_state::kFailed;
      log::warn(kTarget, "download failed id=" + id + ": stalled " + std::to_string(*p.retry) + " times");
    } else {
      p.state = db::attachment_state::kQueued;
      hold_back(id, download::backoff_delay(static_cast<uint32_t>(*p.retry), timings_.http.backoff_unit));
    }
    settle(id, std::move(p));
  };
  for (;;) {
    if (cancel->load() || stalled->load()) {
      stopped();
      return {};
    }
    auto out = download::download_resumable(*http_, row.url, part, row.etag, cap, row.size, *cancel, hooks,
                                            timings_.http);
    if (!out) return out.error();
    switch (out->kind) {
      case Kind::Completed: {
        if (out->etag) {
          row.etag = out->etag;
          db::AttachmentPatch p;
          p.etag = out->etag;
          (void)db_->update_attachment(id, std::move(p));
        }
        if (Status st = download::move_into_place(part, final_path); !st) return st;
        return finish_ok(row, final_path, out->bytes);
      }
      case Kind::TooLarge:
        fs::remove(part, ec);
        return mark_skipped(id, out->bytes, cap);
      case Kind::NotFound:
        settle(id, state_patch(db::attachment_state::kFailed));
        return {};
      case Kind::Forbidden: {
        if (refreshed) {
          settle(id, state_patch(db::attachment_state::kFailed));
          return {};
        }
        refreshed = true;
        row.url = download::strip_url_query(row.url);
        log::info(kTarget, "403 refresh url once id=" + id);
        db::AttachmentPatch p;
        p.url = row.url;
        (void)db_->update_attachment(id, std::move(p));
        continue;
      }
      case Kind::RetriesExhausted: {
        if (!out->reason.empty()) log::warn(kTarget, "download failed id=" + id + ": " + out->reason);
        db::AttachmentPatch p;
        p.state = db::attachment_state::kFailed;
        p.retry = row.retry + 1;
        settle(id, std::move(p));
        return {};
      }
      case Kind::Cancelled:
        stopped();
        return {};
    }
  }
}

}  // namespace bv::download
