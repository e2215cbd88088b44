// The attachment download service: the download queue is the store itself
// (attachment rows in state 0), a scheduler thread takes rows up in passes,
// and the page's commands start, cancel, list and clear downloads.
//
// This is the manager's frame: its folders, its start-once scheduler (which
// for now only waits between passes and for wakes), the wake, the storage
// figures and the command bodies. Transfers are added by the download jobs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/db/models.h"
#include "core/error.h"
#include "core/events.h"

namespace bv {

class Db;
namespace http {
class Client;
}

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
nlohmann::ordered_json to_json(const DlTask& task);

// Storage figures for the page.
struct StorageUsage {
  uint64_t db_bytes = 0;
  uint64_t files_bytes = 0;
  uint64_t files_limit = 0;
  uint64_t logs_bytes = 0;
  std::string files_dir;
};
nlohmann::ordered_json to_json(const StorageUsage& usage);

namespace download {

// The sum of the sizes of all files under `dir`, sub-folders included. A
// link to a folder is walked, but each folder at most once, so links that
// form a cycle end the walk instead of looping. A folder that cannot be
// listed counts 0; an entry that cannot be read is skipped. Never fails.
uint64_t dir_size(const std::filesystem::path& dir);

DlTask row_to_task(const AttachmentRow& row);

// Byte cap of a download started by the page without maxBytes: 20 MiB.
inline constexpr int64_t kDefaultPageCap = 20'971'520;

}  // namespace download

struct DownloadTimings {
  // Longest wait of the scheduler between two passes.
  Millis pass_interval{2'000};
};

class DownloadManager : public std::enable_shared_from_this<DownloadManager> {
 public:
  // Forms the folders files, data and logs under the application data
  // folder; touches neither the disk nor the network. `events` (the
  // application handle) outlives the manager.
  static std::shared_ptr<DownloadManager> create(EventSink* events, std::shared_ptr<Db> db,
                                                 std::shared_ptr<http::Client> http,
                                                 const std::filesystem::path& app_data_dir,
                                                 DownloadTimings timings = {});

  // Starts the scheduler thread once; later calls do nothing. The thread
  // holds a shared reference and runs for the life of the process.
  void spawn();
  // Wakes the scheduler at once; a wake while it is busy is remembered
  // (once, however often it comes). Never fails.
  void notify();
  // Never fails: a figure that cannot be read counts 0.
  StorageUsage storage_usage() const;

  // ---- the command bodies
  // Queues (or re-queues) the download of `url`; answers the attachment id.
  // `account` files a new row (none: "local"). Errors: "url empty", a store
  // error.
  Result<std::string> start(std::string_view url, std::optional<std::string> name, std::optional<int64_t> size,
                            std::optional<int64_t> max_bytes, std::optional<std::string> account);
  Status cancel(const std::string& id);
  // scope "files" or "all"; else "unknown scope: <scope>".
  Status clear_storage(const std::string& scope);

  const std::shared_ptr<Db>& db() const { return db_; }
  const std::filesystem::path& files_dir() const { return files_dir_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& logs_dir() const { return logs_dir_; }
  // The byte cap recorded for an attachment id, if any.
  std::optional<int64_t> byte_cap(const std::string& id) const;
  // How many wakes notify() has given; for observers and tests.
  uint64_t wakes() const { return wakes_.load(); }

 private:
  DownloadManager() = default;
  void scheduler_loop();
  // Blocks until woken or the pass interval has passed.
  void wait_for_wake();
  // Removes everything inside files_dir, keeping the folder.
  void empty_files_dir() const;

  EventSink* events_ = nullptr;
  std::shared_ptr<Db> db_;
  std::shared_ptr<http::Client> http_;
  std::filesystem::path files_dir_, data_dir_, logs_dir_;
  DownloadTimings timings_;

  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  bool woken_ = false;
  std::atomic<uint64_t> wakes_{0};
  std::atomic<bool> started_{false};

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> cancels_;
  std::map<std::string, int64_t> caps_;
};

}  // namespace bv
