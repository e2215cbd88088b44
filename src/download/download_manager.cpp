/*
 * Runs attachment downloads whose queue is the rows of the store, and keeps their folder within a
 * quota. start() queues a row and wakes the scheduler thread; pump_once() then takes a job slot
 * and launches a thread, where run_one() claims the row, runs its job and records a failure.
 * finish_ok() stores a completed download, announces it and reclaims space. mu_ guards the running
 * map and the thread bookkeeping, settle_mu_ orders state writes and usage_mu_ guards the byte
 * figure. shutdown() stops new claims first, then waits for the tasks, then joins their threads.
 */
#include "download/download_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "core/db/attachments.h"
#include "core/db/db.h"
#include "core/log/log.h"
#include "core/text/text.h"
#include "download/file_names.h"

namespace bv::download {
namespace fs = std::filesystem;
using download::kTarget;

namespace {

// An empty optional becomes an explicit null, so its key stays in the object instead of vanishing.
template <class T>
OrderedJson opt(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// Calls `f` for each entry of `dir` that can be read; nothing when the
// folder cannot be listed.
template <class F>
void for_each_entry(const fs::path& dir, F f) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  // increment(ec) reports a failure through ec instead of throwing. Entries already visited stay
  // handled, so a caller may get a partial result.
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    f(*it);
  }
}

// Sums regular files under `dir` without following any link.
void walk(const fs::path& dir, uint64_t& total) {
  for_each_entry(dir, [&](const fs::directory_entry& entry) {
    std::error_code e;
    // symlink_status describes the link itself, so a link matches neither branch below. This also
    // keeps the recursion out of link cycles.
    const auto st = entry.symlink_status(e);
    if (e) return;
    if (fs::is_directory(st)) walk(entry.path(), total);
    else if (fs::is_regular_file(st)) {
      auto size = entry.file_size(e);
      if (!e) total += size;
    }
  });
}

}  // namespace

OrderedJson to_json(const DlTask& t) {
  OrderedJson j = OrderedJson::object();
  j["id"] = t.id;
  j["name"] = opt(t.name);
  j["url"] = t.url;
  j["size"] = opt(t.size);
  j["done"] = t.done;
  j["state"] = t.state;
  j["local_path"] = opt(t.local_path);
  j["is_image"] = t.is_image;
  j["created_at"] = t.created_at;
  j["downloaded_at"] = opt(t.downloaded_at);
  j["pinned"] = t.pinned;
  return j;
}

uint64_t dir_size(const fs::path& dir) {
  uint64_t total = 0;
  walk(dir, total);
  return total;
}

void clear_dir_contents(const fs::path& dir) {
  for_each_entry(dir, [](const fs::directory_entry& entry) {
    std::error_code e;
    fs::remove_all(entry.path(), e);  // removes links, never what they point to
  });
}

// For "202401/a.pdf" this gives "202401/.a.pdf.copy". The leading dot and the suffix are what
// remove_leftover_copies() looks for, so the two must change together.
fs::path copy_path_for(const fs::path& final_path) {
  return final_path.parent_path() / ("." + final_path.filename().string() + ".copy");
}

size_t remove_leftover_copies(const fs::path& files_dir) {
  size_t removed = 0;
  for_each_entry(files_dir, [&](const fs::directory_entry& month) {
    std::error_code e;
    const std::string name = month.path().filename().string();
    // Month folders only (YYYYMM); other folders of files/ are not ours.
    if (!fs::is_directory(month.symlink_status(e)) || name.size() != 6 ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return;
    for_each_entry(month.path(), [&](const fs::directory_entry& entry) {
      std::error_code ee;
      const std::string file = entry.path().filename().string();
      // The shortest name copy_path_for() can form from a non-empty file name has seven
      // characters, such as ".a.copy". The length test therefore rejects ".copy" and "..copy",
      // which hold no file name.
      if (file.size() <= 6 || file.front() != '.' || !file.ends_with(".copy")) return;
      if (!fs::is_regular_file(entry.symlink_status(ee)) || !fs::remove(entry.path(), ee)) return;
      log::info(kTarget, "download boot: removed leftover copy " + entry.path().string());
      ++removed;
    });
  });
  return removed;
}

// Tries a plain rename first and falls back to copy, rename and removal of the part. On an error
// the part file is still there, so the downloaded bytes are not lost.
Status move_into_place(const fs::path& part, const fs::path& final_path, const RenameFn& rename) {
  auto rename_step = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (rename) rename(from, to, ec);
    else fs::rename(from, to, ec);
  };
  std::error_code ec;
  rename_step(part, final_path, ec);
  if (!ec) return {};
  log::warn(kTarget, "rename part: " + ec.message());
  // Copy beside the final name, then rename within that folder: the final
  // name only ever appears complete.
  const fs::path tmp = copy_path_for(final_path);
  std::error_code e;
  // Overwriting lets a temporary copy left by an earlier attempt be replaced instead of blocking
  // this one.
  fs::copy_file(part, tmp, fs::copy_options::overwrite_existing, e);
  if (!e) rename_step(tmp, final_path, e);
  if (e) {
    // The clean-up has its own error code so that `e` still holds the copy or rename failure
    // reported below.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return Error(e.message()).context("copy " + part.string());
  }
  // The final file is already complete here, so a part that cannot be removed does not turn the
  // move into a failure.
  fs::remove(part, e);
  return {};
}

// Elapsed time is in milliseconds, hence the factor 1000. With 2,048 bytes per second and 30,000
// ms the limit is 61,440 bytes: 61,439 received is too slow, 61,440 is not. The products are
// formed in long double so that large counts cannot wrap as integers would.
bool below_min_rate(uint64_t received, Millis elapsed, const DownloadTimings& timings) {
  // received / elapsed < min_rate, without dividing.
  return timings.min_rate > 0 && elapsed >= timings.min_rate_after && elapsed.count() > 0 &&
         static_cast<long double>(received) * 1000 <
             static_cast<long double>(timings.min_rate) * static_cast<long double>(elapsed.count());
}

// Works on message texts, since the error carries no code here. The two system texts must match a
// whole message, while the database text may stand anywhere within one. Context added to the
// system text within the same message would defeat the match.
bool lacks_space(const Error& error) {
  static const std::string no_space = std::system_category().message(ENOSPC);
  static const std::string no_quota = std::system_category().message(EDQUOT);
  for (const auto& m : error.messages())
    if (m == no_space || m == no_quota || m.find("database or disk is full") != std::string::npos) return true;
  return false;
}

DlTask row_to_task(const db::AttachmentRow& row) {
  DlTask t;
  t.id = row.id;
  t.name = row.name;
  t.url = row.url;
  t.size = row.size;
  t.done = row.done;
  t.state = row.state;
  t.local_path = row.local_path;
  t.is_image = row.is_image != 0;
  t.created_at = row.created_at;
  t.downloaded_at = row.downloaded_at;
  t.pinned = row.pinned != 0;
  return t;
}

std::string progress_payload(const std::string& id, uint64_t done, uint64_t total) {
  OrderedJson j = OrderedJson::object();
  j["bps"] = 0;
  j["done"] = done;
  j["id"] = id;
  j["total"] = total;
  return j.dump();
}

std::string done_payload(const std::string& id, const std::string& path) {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["path"] = path;
  return j.dump();
}

std::shared_ptr<DownloadManager> DownloadManager::create(EventSink* events, std::shared_ptr<db::Db> db,
                                                         std::shared_ptr<http::Client> http,
                                                         const fs::path& app_data_dir, DownloadTimings timings,
                                                         std::shared_ptr<Clock> clock) {
  // The constructor is private, which rules out make_shared. The manager must be owned by a
  // shared_ptr because launch() calls shared_from_this().
  std::shared_ptr<DownloadManager> m(new DownloadManager());
  m->events_ = events;
  m->db_ = std::move(db);
  m->http_ = std::move(http);
  m->clock_ = clock ? std::move(clock) : system_clock();
  m->files_dir_ = app_data_dir / "files";
  m->timings_ = timings;
  return m;
}

fs::path DownloadManager::final_path_for(const db::AttachmentRow& row) const {
  return download::final_path_for(files_dir_, row);
}
fs::path DownloadManager::part_path_for(const db::AttachmentRow& row) const {
  return download::part_path_for(files_dir_, row);
}

void DownloadManager::emit(std::string_view event, std::string payload) const {
  if (events_) events_->emit(event, std::move(payload));
}

// ---- scheduler

DownloadManager::~DownloadManager() {
  // Destroying a joinable std::thread ends the process, so each one left is detached. Joining is
  // no option here: the last reference may be dropped on one of these very threads, which would
  // then wait for itself.
  for (auto& t : threads_)
    if (t.joinable()) t.detach();
}

void DownloadManager::launch(std::function<void(DownloadManager&)> body) {
  std::lock_guard<std::mutex> lock(mu_);
  // The new thread's task_ended() waits for this lock, so the count never
  // goes below zero.
  threads_.emplace_back([self = shared_from_this(), body = std::move(body)] {
    body(*self);
    self->task_ended();
  });
  ++tasks_;
}

// Moves the ended threads out of the list under the lock and joins them after releasing it, so
// other users of mu_ do not wait for a thread to exit.
void DownloadManager::join_ended() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto me = std::this_thread::get_id();
    std::erase_if(threads_, [&](std::thread& t) {
      const auto id = t.get_id();
      if (id == me || std::find(ended_.begin(), ended_.end(), id) == ended_.end()) return false;
      // The system may give a joined thread's id to a new thread. An id left in ended_ would then
      // make a running job look ended, and the join would block until it finished.
      std::erase(ended_, id);
      done.push_back(std::move(t));
      return true;
    });
  }
  // Their tasks have ended; only the threads' last steps are left.
  for (auto& t : done) t.join();
}

void DownloadManager::spawn() {
  bool expected = false;
  // The exchange lets exactly one caller turn the flag from false to true, even when several call
  // at once.
  if (!started_.compare_exchange_strong(expected, true)) return;
  launch([](DownloadManager& m) { m.scheduler_loop(); });
}

void DownloadManager::notify() {
  wakes_.fetch_add(1);
  wake();
}

void DownloadManager::wake() {
  {
    // The flag is set under the lock so that a wake cannot fall between the waiter's check of
    // woken_ and its going to sleep.
    std::lock_guard<std::mutex> lock(wake_mu_);
    woken_ = true;
  }
  wake_cv_.notify_all();
}

void DownloadManager::wait_for_wake() {
  std::unique_lock<std::mutex> lock(wake_mu_);
  // The predicate filters spurious wake-ups and returns at once if a wake came during the pass.
  // Ten wakes in one pass leave one flag set, hence one further pass.
  wake_cv_.wait_for(lock, timings_.pass_interval, [&] { return woken_; });
  woken_ = false;
}

// The count and the thread id change under one lock. Whoever sees tasks_ at zero in shutdown()
// therefore finds the ids join_ended() needs.
void DownloadManager::task_ended() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    --tasks_;
    ended_.push_back(std::this_thread::get_id());
  }
  tasks_cv_.notify_all();
}

void DownloadManager::begin_shutdown() {
  {
    // run_one() checks stopping_ and enters its id under this same lock. A job is thus either in
    // the map and gets its flag set here, or sees stopping_ and never claims its row.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_.store(true);
    for (auto& [id, flag] : running_) flag->store(true);
  }
  shutdown_signal_.stop();
  notify();
}

bool DownloadManager::shutdown(Millis limit) {
  begin_shutdown();
  {
    std::unique_lock<std::mutex> lock(mu_);
    // On a timeout nothing is joined and the threads go on ending by themselves; a later call can
    // wait again. The inner block releases mu_ before join_ended(), which locks it itself.
    if (!tasks_cv_.wait_for(lock, limit, [&] { return tasks_ == 0; })) return false;
  }
  join_ended();
  return true;
}

void DownloadManager::scheduler_loop() {
  std::error_code ec;
  fs::create_directories(files_dir_, ec);
  if (ec) log::warn(kTarget, "create files dir: " + ec.message());
  remove_leftover_copies(files_dir_);
  forget_files_bytes();
  // Rows an earlier process left as downloading have no job any more. This has to come before the
  // first pass, or it would also reset rows whose jobs that pass had just started.
  auto reset = db_->reset_downloading_attachments();
  if (reset) log::info(kTarget, "download boot: reset " + std::to_string(*reset) + " downloading → pending");
  else log::warn(kTarget, "download boot reset: " + reset.error().chain());
  // Makes the first pass run at once instead of after a full pass interval.
  notify();
  while (!stopping_.load()) {
    wait_for_wake();
    // The wake may have come from begin_shutdown(), so the flag is checked again before a pass is
    // begun.
    if (stopping_.load()) break;
    if (Status st = pump_once(); !st) log::warn(kTarget, "download pump: " + st.error().chain());
  }
}

// Settles old business first (ended threads, unwritten states), then starts jobs without waiting
// for them. With three free slots and ten eligible rows, three jobs start and the fourth row ends
// the loop.
Status DownloadManager::pump_once() {
  join_ended();
  retry_unsettled();
  auto rows = db_->list_pending_attachments(kPassRows);
  if (!rows) return rows.error();
  for (const auto& row : *rows) {
    if (stopping_.load()) break;
    if (held(row.id)) continue;
    // Never blocks the scheduler. The held() check has to come earlier, because a skipped row
    // would otherwise keep a slot that nobody releases.
    if (!job_slots_.try_acquire()) break;
    launch([id = row.id](DownloadManager& m) {
      // A job that ran takes the next queued row into its slot itself, on
      // the same thread; the slot goes back (and a pass is woken to fill
      // it) once no row was taken or a claim did not come off.
      std::string next = id;
      while (m.run_one(next) && m.next_row(next)) {
      }
      // The slot is released before the wake; in the other order the woken pass could find no free
      // slot and leave it idle until the next one.
      m.job_slots_.release();
      m.wake();
    });
  }
  return {};
}

// Picks a row without reserving it, so two job threads may choose the same id. run_one() settles
// that: the loser gets false, gives its slot back and wakes a pass.
bool DownloadManager::next_row(std::string& id) {
  if (stopping_.load()) return false;
  auto rows = db_->list_pending_attachments(kPassRows);
  if (!rows) return false;
  for (const auto& row : *rows) {
    if (held(row.id) || running(row.id)) continue;
    id = row.id;
    return true;
  }
  return false;
}

bool DownloadManager::running(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_.count(id) != 0;
}

size_t DownloadManager::unsettled() const {
  std::lock_guard<std::mutex> lock(settle_mu_);
  return unsettled_.size();
}

// The newest final state of an id replaces an older one still waiting, and a successful write
// drops it. The patch is not moved into the store call because the failure branch still has to
// keep it.
void DownloadManager::settle(const std::string& id, db::AttachmentPatch patch) {
  std::lock_guard<std::mutex> lock(settle_mu_);
  if (Status st = db_->update_attachment(id, patch); !st) {
    log::warn(kTarget, "download state id=" + id + " not written: " + st.error().chain() + "; written on a later pass");
    unsettled_[id] = std::move(patch);
    return;
  }
  unsettled_.erase(id);
}

void DownloadManager::retry_unsettled() {
  std::lock_guard<std::mutex> lock(settle_mu_);
  for (auto it = unsettled_.begin(); it != unsettled_.end();) {
    // A refusal is not logged again, as settle() has already reported it; the entry just stays for
    // the next pass.
    if (db_->update_attachment(it->first, it->second).ok()) {
      log::info(kTarget, "download state id=" + it->first + " written");
      it = unsettled_.erase(it);
    } else {
      ++it;
    }
  }
}

// The steady clock is used so that setting the system time neither shortens nor stretches the
// back-off.
void DownloadManager::hold_back(const std::string& id, Millis wait) {
  std::lock_guard<std::mutex> lock(mu_);
  held_until_[id] = clock_->steady_now() + wait;
}

bool DownloadManager::held(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = held_until_.find(id);
  if (it == held_until_.end()) return false;
  // A row held at second 100 for 30 seconds is held up to, but not at, second 130. The first check
  // from then on also erases the entry, which keeps the map from collecting expired ones.
  if (clock_->steady_now() < it->second) return true;
  held_until_.erase(it);
  return false;
}

// The result says whether a job ran, not whether it succeeded: a failed job also gives true, so
// its thread goes on to the next queued row.
bool DownloadManager::run_one(const std::string& id) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_.load() || running_.count(id)) return false;  // its job is still ending
    running_[id] = cancel;
  }
  // Every exit after the id was entered must go through this; an id left in running_ could never
  // be run again by this manager. It comes after the last state write, so no second job starts
  // while one is pending.
  auto leave = [&](bool ran) {
    std::lock_guard<std::mutex> lock(mu_);
    running_.erase(id);
    return ran;
  };
  auto claimed = db_->try_claim_attachment(id);
  if (!claimed || !*claimed) return leave(false);
  auto row = db_->get_attachment(id);
  // Covers both a store error and a row that disappeared between the claim and this read; only the
  // error is logged.
  if (!row || !*row) {
    if (!row) log::warn(kTarget, "download task: " + row.error().chain());
    // Not left claimed: the row waits for a later pass.
    db::AttachmentPatch back;
    back.state = db::attachment_state::kQueued;
    if (Status st = db_->update_attachment(id, std::move(back)); !st)
      log::warn(kTarget, "download task id=" + id + " not queued again: " + st.error().chain());
    return leave(false);
  }
  // Worked out before the row is moved into download_job(), since the clean-up after a failure
  // still needs it.
  const fs::path part = part_path_for(**row);
  if (Status st = download_job(std::move(**row), cancel); !st) {
    log::warn(kTarget, "download job " + id + ": " + st.error().chain());
    if (lacks_space(st.error()) && download::path_inside(files_dir_, part)) {
      // What a full disk left of the file is given back (the store may need
      // it to record the failure); a later start downloads it afresh.
      std::error_code ec;
      fs::remove(part, ec);
    }
    db::AttachmentPatch failed;
    failed.state = db::attachment_state::kFailed;
    settle(id, std::move(failed));
  }
  return leave(true);
}

// ---- commands

std::optional<uint64_t> DownloadManager::byte_cap(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = caps_.find(id);
  if (it == caps_.end()) return std::nullopt;
  return it->second;
}

uint64_t DownloadManager::resolve_max_auto_bytes(const std::string& id) const {
  return byte_cap(id).value_or(download::kDefaultCap);
}

Result<std::string> DownloadManager::start(std::string_view url_in, std::optional<std::string> name,
                                           std::optional<int64_t> size, std::optional<int64_t> max_bytes,
                                           std::optional<std::string> account) {
  const std::string url(text::trim(url_in));
  if (url.empty()) return Error("url empty");
  if (download::has_control_char(url)) return Error("url contains a control character");
  // The id is derived from the trimmed URL, so asking for the same URL again finds the existing
  // row instead of adding a second one.
  const std::string id = db::attachment_id_from_url(url);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // No limit given means 20,971,520 bytes, 5,000,000 is taken as it is, and zero or a negative
    // number means no cap. It is recorded before the row is queued, so a job started for this
    // request already sees it. Caps live in memory, not in the row, and a new manager starts
    // without them.
    caps_[id] = !max_bytes        ? download::kDefaultCap
                : *max_bytes >= 1 ? static_cast<uint64_t>(*max_bytes)
                                  : download::kNoCap;
  }
  auto existing = db_->get_attachment(id);
  if (!existing) return Error(existing.error().message());
  if (!*existing) {
    db::AttachmentRow row;
    row.id = id;
    row.message_id = "manual";
    row.account_id = account && !account->empty() ? *account : "local";
    row.url = url;
    row.name = std::move(name);
    row.size = size;
    row.state = db::attachment_state::kQueued;
    row.created_at = clock_->now_ms();
    auto ins = db_->upsert_attachments({std::move(row)});
    if (!ins) return Error(ins.error().message());
    notify();
    return id;
  }
  const auto& row = **existing;
  // A running job is left to finish.
  if (running(id)) return id;
  std::error_code ec;
  // A file that is missing or cannot be checked falls through and is downloaded again, even though
  // the row says downloaded.
  if (row.state == db::attachment_state::kDownloaded && row.local_path && fs::exists(*row.local_path, ec)) return id;
  db::AttachmentPatch patch;
  patch.state = db::attachment_state::kQueued;
  patch.done = 0;
  patch.url = url;
  // Gives the row its full number of attempts again; otherwise earlier stalls would count against
  // this request.
  patch.retry = 0;
  // Without a new size the stored one is kept.
  if (size) patch.size = size;
  if (row.state == db::attachment_state::kFailed || row.state == db::attachment_state::kReclaimed)
    patch.clear_local_path = true;
  {
    // Holding this lock across the write and the erase keeps retry_unsettled() from putting an
    // older final state over the queued one. If the write fails, the older state stays waiting.
    std::lock_guard<std::mutex> lock(settle_mu_);
    if (auto st = db_->update_attachment(id, std::move(patch)); !st) return Error(st.error().message());
    unsettled_.erase(id);
  }
  notify();
  return id;
}

Status DownloadManager::cancel(const std::string& id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = running_.find(id);
    if (it != running_.end()) {
      // The job queues its row again once it has stopped; until then the
      // row stays downloading.
      it->second->store(true);
      return {};
    }
  }
  db::AttachmentPatch patch;
  patch.state = db::attachment_state::kQueued;
  std::lock_guard<std::mutex> lock(settle_mu_);
  if (auto st = db_->update_attachment(id, std::move(patch)); !st) return Error(st.error().message());
  unsettled_.erase(id);
  return {};
}

Status DownloadManager::clear_storage(const std::string& scope) {
  if (scope == "files") {
    // If the rows cannot be listed, this loop is skipped and the folder is still emptied below.
    if (auto rows = db_->list_attachments(100'000)) {
      for (const auto& row : *rows) {
        std::error_code e;
        // Only files of the managed folder are ever deleted.
        if (row.local_path && download::path_inside(files_dir_, *row.local_path)) fs::remove(*row.local_path, e);
        fs::remove(part_path_for(row), e);
      }
    }
    download::clear_dir_contents(files_dir_);
    // Must follow the deletion: a walk made between the two would otherwise leave a figure that
    // still counts the deleted files.
    forget_files_bytes();
    // A failure here is only logged and the call still succeeds, unlike scope "all", which returns
    // the store's error.
    if (auto cleared = db_->clear_attachment_rows(); !cleared)
      log::warn(kTarget, "clear attachment rows: " + cleared.error().chain());
    return {};
  }
  if (scope == "all") {
    download::clear_dir_contents(files_dir_);
    forget_files_bytes();
    if (auto st = db_->clear_all_archive(); !st) return Error(st.error().message());
    return {};
  }
  return Error("unknown scope: " + scope);
}

// ---- completion

Status DownloadManager::mark_skipped(const std::string& id, uint64_t size, uint64_t limit) {
  log::info(kTarget,
            "attachment skip id=" + id + " size=" + std::to_string(size) + " (>" + std::to_string(limit) + "B)");
  db::AttachmentPatch patch;
  patch.state = db::attachment_state::kSkipped;
  // The column is signed, so a larger size is stored as the greatest signed value instead of
  // turning negative.
  patch.size = static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX));
  return db_->update_attachment(id, std::move(patch));
}

// The received byte count replaces any size announced earlier. The row is written before the event
// goes out, so a listener that reads the store finds the download finished; if the write fails, no
// event is sent.
Status DownloadManager::finish_ok(const db::AttachmentRow& row, const fs::path& final_path, uint64_t bytes) {
  const std::string path = final_path.string();
  const auto n = static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX));
  db::AttachmentPatch patch;
  patch.done = n;
  patch.size = n;
  patch.downloaded_at = clock_->now_ms();
  patch.local_path = path;
  patch.state = db::attachment_state::kDownloaded;
  if (Status st = db_->update_attachment(row.id, std::move(patch)); !st) return st;
  emit("dl_done", download::done_payload(row.id, path));
  enforce_quota();
  return {};
}

uint64_t DownloadManager::files_bytes() {
  std::lock_guard<std::mutex> lock(usage_mu_);
  // The walk runs under the lock, so concurrent callers wait for one walk instead of each doing
  // their own.
  if (!files_bytes_) files_bytes_ = download::dir_size(files_dir_);
  return *files_bytes_;
}

void DownloadManager::add_files_bytes(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(usage_mu_);
  // Without a figure nothing is added, because the next walk will count the file itself. The sum
  // stops at the greatest value instead of wrapping to a small one, which would hide an exceeded
  // quota.
  if (files_bytes_) *files_bytes_ += std::min(bytes, UINT64_MAX - *files_bytes_);
}

void DownloadManager::forget_files_bytes() {
  std::lock_guard<std::mutex> lock(usage_mu_);
  files_bytes_.reset();
}

// Takes the larger of the store's sum and the bytes on disk. With a quota of 1,000 and 1,200 used
// the excess is 200: candidates of 150 and 100 bytes are reclaimed (150 is not enough, 250 is) and
// a third is left alone. One call handles a single round of candidates, so a large excess may
// remain for the next finished download.
void DownloadManager::enforce_quota() {
  const int64_t quota = db_->files_quota_bytes();
  const auto counted = db_->files_bytes_used();
  auto used_with = [&](uint64_t on_disk) {
    return std::max(counted ? *counted : 0, static_cast<int64_t>(std::min<uint64_t>(on_disk, INT64_MAX)));
  };
  int64_t used = used_with(files_bytes());
  if (used <= quota) return;
  // Over by the running figure: what the reclaim frees is weighed against
  // what is really on disk now.
  forget_files_bytes();
  used = used_with(files_bytes());
  if (used <= quota) return;
  const uint64_t excess = static_cast<uint64_t>(used - quota);
  uint64_t freed = 0, count = 0;
  auto candidates = db_->list_reclaim_candidates(kReclaimRound);
  if (!candidates) {
    log::warn(kTarget, "quota reclaim: " + candidates.error().chain());
    return;
  }
  for (const auto& row : *candidates) {
    if (freed >= excess) break;
    if (row.local_path && download::path_inside(files_dir_, *row.local_path)) {
      // The length has to be read before the file is removed.
      const uint64_t len = file_length(*row.local_path);
      std::error_code e;
      if (fs::remove(*row.local_path, e)) {
        std::lock_guard<std::mutex> lock(usage_mu_);
        // Capped at the current figure, since the file may have grown after the walk and an
        // unsigned subtraction would wrap to a huge number.
        if (files_bytes_) *files_bytes_ -= std::min(len, *files_bytes_);
      }
      // The larger of the two lengths counts, because the excess may come from the store's sum
      // instead of the disk. A row recorded with 500 bytes frees at least 500 even if its file is
      // already gone.
      freed += std::max<uint64_t>(len, row.size && *row.size > 0 ? static_cast<uint64_t>(*row.size) : 0);
    }
    if (Status st = db_->reclaim_attachment(row.id); !st)
      log::warn(kTarget, "reclaim attachment " + row.id + ": " + st.error().chain());
    ++count;
    log::info(kTarget, "reclaimed attachment " + row.id);
  }
  if (count > 0)
    log::info(kTarget, "quota reclaimed " + std::to_string(count) + " files, freed=" + std::to_string(freed) + "B");
}

}  // namespace bv::download
