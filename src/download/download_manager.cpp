#include "download/download_manager.h"

#include <sys/stat.h>

#include <set>
#include <thread>
#include <utility>

#include "core/db/attachments.h"
#include "core/db/db.h"
#include "core/text/text.h"

namespace bv {
namespace fs = std::filesystem;

namespace {

template <class T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// True when `path` lies inside `root` (lexically, after normalisation).
bool inside(const fs::path& root, const fs::path& path) {
  if (!path.is_absolute()) return false;
  auto rel = path.lexically_normal().lexically_relative(root.lexically_normal());
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

void walk(const fs::path& dir, std::set<std::pair<dev_t, ino_t>>& seen, uint64_t& total) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (!seen.insert({st.st_dev, st.st_ino}).second) return;  // walked already: a link cycle
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    const auto& entry = *it;
    if (entry.is_directory(e)) {  // follows links to folders
      walk(entry.path(), seen, total);
      continue;
    }
    if (e) continue;
    auto size = entry.file_size(e);
    if (!e) total += size;
  }
}

}  // namespace

nlohmann::ordered_json to_json(const DlTask& t) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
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

nlohmann::ordered_json to_json(const StorageUsage& u) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["db_bytes"] = u.db_bytes;
  j["files_bytes"] = u.files_bytes;
  j["files_limit"] = u.files_limit;
  j["logs_bytes"] = u.logs_bytes;
  j["files_dir"] = u.files_dir;
  return j;
}

namespace download {

uint64_t dir_size(const fs::path& dir) {
  std::set<std::pair<dev_t, ino_t>> seen;
  uint64_t total = 0;
  walk(dir, seen, total);
  return total;
}

DlTask row_to_task(const AttachmentRow& row) {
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

}  // namespace download

std::shared_ptr<DownloadManager> DownloadManager::create(EventSink* events, std::shared_ptr<Db> db,
                                                         std::shared_ptr<http::Client> http,
                                                         const fs::path& app_data_dir, DownloadTimings timings) {
  std::shared_ptr<DownloadManager> m(new DownloadManager());
  m->events_ = events;
  m->db_ = std::move(db);
  m->http_ = std::move(http);
  m->files_dir_ = app_data_dir / "files";
  m->data_dir_ = app_data_dir / "data";
  m->logs_dir_ = app_data_dir / "logs";
  m->timings_ = timings;
  return m;
}

void DownloadManager::spawn() {
  bool expected = false;
  if (!started_.compare_exchange_strong(expected, true)) return;
  std::thread([self = shared_from_this()] { self->scheduler_loop(); }).detach();
}

void DownloadManager::notify() {
  {
    std::lock_guard<std::mutex> lock(wake_mu_);
    woken_ = true;
  }
  wakes_.fetch_add(1);
  wake_cv_.notify_all();
}

void DownloadManager::wait_for_wake() {
  std::unique_lock<std::mutex> lock(wake_mu_);
  wake_cv_.wait_for(lock, timings_.pass_interval, [&] { return woken_; });
  woken_ = false;
}

void DownloadManager::scheduler_loop() {
  for (;;) {
    // A pass takes queued rows up into free job slots; the jobs come with
    // the transfers. Until then a pass has nothing to start.
    wait_for_wake();
  }
}

StorageUsage DownloadManager::storage_usage() const {
  StorageUsage u;
  std::error_code ec;
  auto db_size = fs::file_size(data_dir_ / "bv.db", ec);
  u.db_bytes = ec ? 0 : db_size;
  u.files_bytes = download::dir_size(files_dir_);
  u.logs_bytes = download::dir_size(logs_dir_);
  int64_t quota = db_->files_quota_bytes();
  u.files_limit = quota > 0 ? static_cast<uint64_t>(quota) : 0;
  u.files_dir = files_dir_.string();
  return u;
}

std::optional<int64_t> DownloadManager::byte_cap(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = caps_.find(id);
  if (it == caps_.end()) return std::nullopt;
  return it->second;
}

Result<std::string> DownloadManager::start(std::string_view url_in, std::optional<std::string> name,
                                           std::optional<int64_t> size, std::optional<int64_t> max_bytes,
                                           std::optional<std::string> account) {
  const std::string url(text::trim(url_in));
  if (url.empty()) return Error("url empty");
  const std::string id = db::attachment_id_from_url(url);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!max_bytes)
      caps_[id] = download::kDefaultPageCap;
    else if (*max_bytes >= 1)
      caps_[id] = *max_bytes;
    else
      caps_.erase(id);
  }
  auto existing = db_->get_attachment(id);
  if (!existing) return Error(existing.error().message());
  if (!*existing) {
    AttachmentRow row;
    row.id = id;
    row.message_id = "manual";
    row.account_id = account && !account->empty() ? *account : "local";
    row.url = url;
    row.name = std::move(name);
    row.size = size;
    row.state = attachment_state::kQueued;
    row.created_at = now_ms();
    auto ins = db_->upsert_attachments({std::move(row)});
    if (!ins) return Error(ins.error().message());
  } else {
    const auto& row = **existing;
    std::error_code ec;
    const bool present = row.local_path && fs::exists(*row.local_path, ec);
    if (!(row.state == attachment_state::kDownloaded && present)) {
      AttachmentPatch patch;
      patch.state = attachment_state::kQueued;
      patch.done = 0;
      if (auto st = db_->update_attachment(id, std::move(patch)); !st) return Error(st.error().message());
    }
  }
  notify();
  return id;
}

Status DownloadManager::cancel(const std::string& id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = cancels_.find(id);
    if (it != cancels_.end()) it->second->store(true);
  }
  AttachmentPatch patch;
  patch.state = attachment_state::kQueued;
  if (auto st = db_->update_attachment(id, std::move(patch)); !st) return Error(st.error().message());
  return {};
}

void DownloadManager::empty_files_dir() const {
  std::error_code ec;
  fs::directory_iterator it(files_dir_, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    fs::remove_all(it->path(), e);  // does not follow links
  }
}

Status DownloadManager::clear_storage(const std::string& scope) {
  if (scope == "files") {
    if (auto rows = db_->list_attachments(100'000)) {
      for (const auto& row : *rows) {
        if (!row.local_path) continue;
        fs::path p(*row.local_path);
        // Only files of the managed folder are deleted.
        if (!inside(files_dir_, p)) continue;
        std::error_code e;
        fs::remove(p, e);
        fs::path part = p;
        part += ".part";
        fs::remove(part, e);
      }
    }
    empty_files_dir();
    (void)db_->clear_attachment_rows();
    return {};
  }
  if (scope == "all") {
    empty_files_dir();
    if (auto st = db_->clear_all_archive(); !st) return Error(st.error().message());
    return {};
  }
  return Error("unknown scope: " + scope);
}

}  // namespace bv
