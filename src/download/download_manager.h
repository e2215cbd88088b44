// The attachment download service. The queue is the store itself: attachment
// rows in state 0 wait, a row in state 1 has a job. A scheduler thread takes
// queued rows up in passes (newest first, 32 a pass; every 2 s, on notify()
// and whenever a job thread ends) into at most three job threads. A job
// thread whose job ran takes the next queued row itself, so a freed slot is
// taken at once without a new thread; each job (download_job.cpp) probes the size, resumes the part
// file over HTTP (http_transfer.h), moves it into place under files/YYYYMM/
// (file_names.h) and finishes the row. A completed download keeps the files
// folder within the storage quota by reclaiming the oldest downloads.
// The bytes on disk that the quota weighs are a running figure: a walk of
// the files folder the first time it is needed after start-up or a clear,
// plus each finished file, less each reclaimed one. Only when that figure
// (or the store's sum) is over the quota is the folder walked again, so the
// reclaim weighs what is really there; files put there by others since the
// last walk count from the next one on.
//
// Invariants:
// - At most one job per attachment id: an id is entered in the running map
//   before its row is claimed and leaves it only after the job has written
//   the row's final state. The map, not the row's state, is the guard, so a
//   row put back to queued while its job still stops is never claimed twice.
// - Once shutdown has begun no row is claimed and every running job is told
//   to stop.
// - No row stays claimed without a job: a final state that the store does
//   not take (a full disk) is kept and written again at the start of every
//   pass until it is taken, unless start() or cancel() queue the row first.
// - A row whose job stalled (no bytes for a minute, or after a grace period
//   less than the least average rate) is not claimed again before its
//   back-off has passed (manager's clock).
// - A hidden ".copy" file in a month folder is never a finished file: the
//   scheduler removes any left by a killed process before its first pass.
// - Each thread of the manager holds a reference to it until the thread
//   ends. shutdown() joins them, so once it has returned true the manager
//   (and the store with it) goes with the caller's last reference, never on
//   one of its own threads while the process exits.
// Threads: the scheduler thread, one thread per running job and one stall
// watchdog thread for all jobs. Public methods are safe from any thread. Store calls are
// blocking calls on these threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/db/models.h"
#include "core/error.h"
#include "core/events.h"
#include "core/json/json.h"
#include "download/http_transfer.h"

namespace bv {
namespace db {
class Db;
}
namespace http {
class Client;
}
}  // namespace bv

namespace bv::download {

// The page's view of one attachment download.
struct DlTask {
  std::string id;
  std::optional<std::string> name;
  std::string url;
  std::optional<int64_t> size;
  int64_t done = 0;
  int32_t state = 0;
  std::optional<std::string> local_path;
  bool is_image = false;
  int64_t created_at = 0;
  std::optional<int64_t> downloaded_at;
  bool pinned = false;
};
// Every key present, in field order; an absent optional value is null.
OrderedJson to_json(const DlTask& task);

inline constexpr const char* kTarget = "brivane_windows::download";

// The sum of the sizes of all files under `dir`, sub-folders included. Links
// are never followed: a link counts as neither file nor folder. A folder that
// cannot be listed counts 0; an entry that cannot be read is skipped.
uint64_t dir_size(const std::filesystem::path& dir);

// Removes every entry of `dir` (sub-folders with their contents, links as
// links), keeping `dir`. Errors are ignored.
void clear_dir_contents(const std::filesystem::path& dir);

// Moves a finished part file to its final name. When the rename fails the
// part is copied to a temporary name in the final folder (copy_path_for)
// and that is renamed, so a half-copied final file never exists. `rename`
// is the rename step of both (tests make it fail).
using RenameFn = std::function<void(const std::filesystem::path&, const std::filesystem::path&, std::error_code&)>;
Status move_into_place(const std::filesystem::path& part, const std::filesystem::path& final_path,
                       const RenameFn& rename = {});
// The temporary name of that copy: hidden, beside the final name, ending in
// ".copy". Never a finished file: one left by a process that died before
// its rename is removed at the next start (remove_leftover_copies).
std::filesystem::path copy_path_for(const std::filesystem::path& final_path);
// Removes such copies from the month folders of `files_dir`; answers how
// many. Links are never followed.
size_t remove_leftover_copies(const std::filesystem::path& files_dir);

DlTask row_to_task(const db::AttachmentRow& row);

// Byte cap of a job whose download was not started with maxBytes: 20 MiB.
inline constexpr uint64_t kDefaultCap = 20'971'520;
inline constexpr uint64_t kNoCap = UINT64_MAX;
// A row that stalled this many times (its retry count) fails.
inline constexpr int32_t kMaxAttempts = 4;

// Whether a job's failure says the disk (or the store's disk) is full.
bool lacks_space(const Error& error);

// `dl_progress` {"bps","done","id","total"} and `dl_done` {"id","path"}.
std::string progress_payload(const std::string& id, uint64_t done, uint64_t total);
std::string done_payload(const std::string& id, const std::string& path);

struct DownloadTimings {
  // Longest wait of the scheduler between two passes.
  Millis pass_interval{2'000};
  // The stall watchdog looks this often...
  Millis watchdog_tick{5'000};
  // ...and stops a job that got no bytes for longer than this (measured on
  // the manager's clock)...
  Millis stall_after{60'000};
  // ...or, once `min_rate_after` has passed since its transfer began, one
  // whose bytes average less than `min_rate` per second over that time
  // (0: no least rate). Either counts as a stall. The figures let a slow
  // real link (20 KB/s, shared by three jobs) finish and stop a server
  // that trickles a byte at a time after half a minute.
  uint64_t min_rate = 2'048;
  Millis min_rate_after{30'000};
  // Least time between two progress events of one job (manager's clock).
  Millis progress_gap{500};
  download::HttpTimings http;
};

// Whether `received` bytes in `elapsed` average less than the least rate of
// `timings`; never before its grace period has passed.
bool below_min_rate(uint64_t received, Millis elapsed, const DownloadTimings& timings);

struct StallWatch;

// The stall watchdog of a manager's jobs: one thread, started with the first
// watched job and ended by the destructor (which joins it), looks at each
// watched job one watchdog tick after the last look (download_job.cpp).
// watch() and unwatch() are safe from any thread; once unwatch() has
// returned the job is not looked at again.
class StallWatchdog {
 public:
  StallWatchdog() = default;
  ~StallWatchdog();
  StallWatchdog(const StallWatchdog&) = delete;
  StallWatchdog& operator=(const StallWatchdog&) = delete;
  // Watches a job until unwatch(key) or until it stalls; answers the key.
  uint64_t watch(std::shared_ptr<StallWatch> watch);
  void unwatch(uint64_t key);

 private:
  void run();
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
  uint64_t last_key_ = 0;
  std::map<uint64_t, std::shared_ptr<StallWatch>> watched_;
  std::thread thread_;
};

class DownloadManager : public std::enable_shared_from_this<DownloadManager> {
 public:
  static constexpr int kJobSlots = 3;
  static constexpr int kProbeSlots = 2;
  static constexpr int64_t kPassRows = 32;
  static constexpr int64_t kReclaimRound = 256;

  // Forms the files folder under the application data folder; touches
  // neither the disk nor the network. `events` (the
  // application handle) outlives the manager.
  static std::shared_ptr<DownloadManager> create(EventSink* events, std::shared_ptr<db::Db> db,
                                                 std::shared_ptr<http::Client> http,
                                                 const std::filesystem::path& app_data_dir,
                                                 DownloadTimings timings = {},
                                                 std::shared_ptr<Clock> clock = system_clock());
  // Runs on whichever thread lets go of the manager last; threads not
  // joined by then are detached (they no longer touch the manager).
  ~DownloadManager();

  // Starts the scheduler thread once; later calls do nothing. The thread
  // holds a shared reference and runs until shutdown.
  void spawn();
  // Wakes the scheduler at once; a wake while it is busy is remembered
  // (once, however often it comes). Never fails. A job that ends wakes it
  // too, so its slot is taken at once.
  void notify();
  // Claims nothing more, tells running jobs to stop (they put their rows
  // back to queued) and ends the scheduler after its current pass.
  void begin_shutdown();
  // begin_shutdown(), then waits up to `limit` for the scheduler and every
  // job to end. True when they did; their threads are then joined and hold
  // no reference to the manager any more.
  bool shutdown(Millis limit);

  // ---- the command bodies
  // Queues (or re-queues) the download of `url`; answers the attachment id.
  // `account` files a new row (none: "local"). Errors: "url empty", a store
  // error.
  Result<std::string> start(std::string_view url, std::optional<std::string> name, std::optional<int64_t> size,
                            std::optional<int64_t> max_bytes, std::optional<std::string> account);
  // Stops a running job (which then queues its row again) or queues the row.
  Status cancel(const std::string& id);
  // scope "files" or "all"; else "unknown scope: <scope>".
  Status clear_storage(const std::string& scope);

  const std::shared_ptr<db::Db>& db() const { return db_; }
  const std::filesystem::path& files_dir() const { return files_dir_; }
  std::filesystem::path final_path_for(const db::AttachmentRow& row) const;
  std::filesystem::path part_path_for(const db::AttachmentRow& row) const;
  // The byte cap recorded by start() for an attachment id, if any.
  std::optional<uint64_t> byte_cap(const std::string& id) const;
  // The cap a job for `id` uses: the recorded one, else 20 MiB.
  uint64_t resolve_max_auto_bytes(const std::string& id) const;
  // How many wakes notify() has given; for observers and tests.
  uint64_t wakes() const { return wakes_.load(); }
  // Whether a job for `id` is running.
  bool running(const std::string& id) const;
  // How many final states wait to be written again.
  size_t unsettled() const;

  // One pass: starts jobs for queued rows while job slots are free.
  Status pump_once();

 private:
  // The job of one claimed row (download_job.cpp) uses the store, the
  // client, the probe slots and the completion steps below.
  friend class DownloadJob;
  DownloadManager() = default;
  // Runs `body` on a new thread of this manager that holds a reference to
  // it; the thread counts as a task until `body` returns.
  void launch(std::function<void(DownloadManager&)> body);
  // Joins threads whose task has ended (never the calling thread).
  void join_ended();
  void scheduler_loop();
  // A wake of the scheduler that notify()'s count leaves out (a job ended).
  void wake();
  // Blocks until woken or the pass interval has passed.
  void wait_for_wake();
  // Runs the job of queued row `id` when it can be claimed; false when it
  // was not (running, stopping, taken by another or a store error).
  bool run_one(const std::string& id);
  // The newest queued row that is neither held back nor running, for a job
  // thread whose job has ended; false when none or shutting down.
  bool next_row(std::string& id);
  // Runs the job of a claimed row; on success the job set the row's state.
  Status download_job(db::AttachmentRow row, const std::shared_ptr<std::atomic<bool>>& cancel);
  Status mark_skipped(const std::string& id, uint64_t size, uint64_t limit);
  Status finish_ok(const db::AttachmentRow& row, const std::filesystem::path& final_path, uint64_t bytes);
  void enforce_quota();
  // The running figure of the bytes under the files folder (walking it when
  // unknown); `add` adds a finished file's bytes to it; forget_files_bytes
  // makes the next use walk the folder again.
  uint64_t files_bytes();
  void add_files_bytes(uint64_t bytes);
  void forget_files_bytes();
  // Writes a job's final state; one the store refuses is kept for the next
  // pass.
  void settle(const std::string& id, db::AttachmentPatch patch);
  void retry_unsettled();
  // No pass claims `id` for `wait`.
  void hold_back(const std::string& id, Millis wait);
  bool held(const std::string& id);
  void task_ended();
  void emit(std::string_view event, std::string payload) const;

  EventSink* events_ = nullptr;
  std::shared_ptr<db::Db> db_;
  std::shared_ptr<http::Client> http_;
  std::shared_ptr<Clock> clock_;
  std::filesystem::path files_dir_;
  DownloadTimings timings_;

  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  bool woken_ = false;
  std::atomic<uint64_t> wakes_{0};
  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};
  // Set by shutdown; ends back-off waits early.
  StopSignal shutdown_signal_;

  std::counting_semaphore<kJobSlots> job_slots_{kJobSlots};
  std::counting_semaphore<kProbeSlots> head_slots_{kProbeSlots};

  mutable std::mutex mu_;
  // id → stop flag of its running job (see the invariants above).
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> running_;
  std::map<std::string, uint64_t> caps_;
  std::map<std::string, std::chrono::steady_clock::time_point> held_until_;
  // Final states waiting to be written. settle_mu_ is held across those
  // writes and by start()/cancel() while they queue a row, so a late retry
  // never overwrites their state.
  mutable std::mutex settle_mu_;
  std::map<std::string, db::AttachmentPatch> unsettled_;
  // The running figure of files_bytes(); none until the folder was walked.
  std::mutex usage_mu_;
  std::optional<uint64_t> files_bytes_;
  // Tasks of this manager still running (scheduler and jobs), their threads
  // not joined yet, and the ids of those threads whose task has ended.
  std::condition_variable tasks_cv_;
  int tasks_ = 0;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> ended_;
  // Last member: its thread ends (joined) before the rest goes. It holds no
  // reference to the manager.
  std::unique_ptr<StallWatchdog> watchdog_ = std::make_unique<StallWatchdog>();
};

}  // namespace bv::download
