// The store handle: one SQLCipher connection owned by the writer thread
// "bv-db-writer", which executes every write from an unbounded queue, and a
// pool of up to four keyed read connections used on the caller's thread.
//
// Once any connection of the store reports damage (damage.h), every later
// read and write answers that first damage error and the next start refuses
// the file.
//
// Every method blocks and may be called from any thread. Dropping the last
// shared handle closes the write queue, lets the writer finish what is
// queued, joins it and closes the read pool.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "build_config.h"
#include "core/clock.h"
#include "core/db/models.h"
#include "core/db/read_pool.h"
#include "core/db/sqlite.h"
#include "core/error.h"
#include "core/key_vault.h"

namespace bv::db {

// Timing constants of the store; defaults are the production values.
struct DbTimings {
  std::chrono::milliseconds read_pool_wait{30000};
  std::chrono::milliseconds connection_max_lifetime{1800000};
  std::chrono::milliseconds connection_idle_timeout{600000};
  std::chrono::milliseconds pool_maintenance_interval{30000};
};

struct DbOptions {
  DbTimings timings;
  // The associated data bound into the key file; a build setting.
  std::string entropy = build::kEntropy;
  std::shared_ptr<Clock> clock;  // system clock when empty
};

// The quota of downloaded files when no valid value is stored: 10 GiB.
inline constexpr int64_t kDefaultFilesQuotaBytes = 10737418240;

// One write request with its own reply channel (declaration order fixed).
template <class T>
using Reply = std::promise<Result<T>>;
struct UpsertMessages {
  std::vector<MessageRow> rows;
  Reply<uint64_t> reply;
};
struct Flush {
  Reply<bool> reply;
};
struct UpsertSyncedUntil {
  std::string account_id, conversation_id;
  int64_t seq;
  Reply<bool> reply;
};
struct MarkCloudExpired {
  std::string account_id, conversation_id;
  Reply<bool> reply;
};
struct MetaSet {
  std::string key, value;
  Reply<bool> reply;
};
struct ResetDownloading {
  Reply<uint64_t> reply;
};
struct UpsertAttachments {
  std::vector<AttachmentRow> rows;
  Reply<uint64_t> reply;
};
struct UpdateAttachment {
  std::string id;
  AttachmentPatch patch;
  Reply<bool> reply;
};
struct ReclaimAttachment {
  std::string id;
  Reply<bool> reply;
};
struct ClearAttachmentRows {
  Reply<uint64_t> reply;
};
struct ClearAllArchive {
  Reply<bool> reply;
};
struct TryClaimAttachment {
  std::string id;
  Reply<bool> reply;
};
using WriteOp = std::variant<UpsertMessages, Flush, UpsertSyncedUntil, MarkCloudExpired, MetaSet, ResetDownloading,
                             UpsertAttachments, UpdateAttachment, ReclaimAttachment, ClearAttachmentRows,
                             ClearAllArchive, TryClaimAttachment>;

// The unbounded multi-producer queue between the handles and the writer.
class WriteQueue {
 public:
  // False when the queue is closed (the request is dropped).
  bool push(WriteOp op);
  // Blocks for the next request; empty once closed and drained.
  std::optional<WriteOp> pop();
  void close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<WriteOp> ops_;
  bool closed_ = false;
};

// The key (raw-key form) and the eight connection pragmas.
Status apply_pragmas(Connection& conn, const std::string& key_hex);
// The page cache of each pooled read connection, in KiB. The writer keeps
// the 64 MiB of apply_pragmas; a read touches few pages (the top of a
// conversation, the newest matches of a search), so four small caches keep
// the process's memory from growing with the history it reads.
inline constexpr int kReadCacheKiB = 2048;
// apply_pragmas, then the read connection's own page cache.
Status apply_read_pragmas(Connection& conn, const std::string& key_hex);
// The eight connection pragmas alone (also for unkeyed comparison files).
Status apply_connection_settings(Connection& conn);
// One message batch in one transaction, as the writer runs it. New rows
// start recent (schema.h); the batch whose new rowids pass a multiple of
// kSettleEvery moves all recent rows to the middle part, and the one that
// passes a multiple of kMiddleEvery moves the recent and middle rows to the
// settled part (new rowids count up). So the recent and middle indexes stay
// small enough that a batch or a move finds many conversations on one page,
// and a move to the settled part adds many rows to each conversation's own
// pages in one pass.
inline constexpr int64_t kSettleEvery = 20000;
inline constexpr int64_t kMiddleEvery = 100000;
static_assert(kMiddleEvery % kSettleEvery == 0);
Result<uint64_t> upsert_messages_conn(Connection& conn, const std::vector<MessageRow>& rows);
Status fs_create_dir(const std::filesystem::path& path);
// One optional sign, then one or more ASCII digits, within 64 bits.
std::optional<int64_t> parse_i64_strict(std::string_view text);
// The writer thread's loop: runs requests in order until the queue closes.
void write_loop(Connection conn, const std::shared_ptr<WriteQueue>& queue);

class Db {
 public:
  // Opens (creating when missing) the store in `dir`: key.bin and bv.db.
  static Result<std::shared_ptr<Db>> open(const std::filesystem::path& dir, const std::shared_ptr<KeyVault>& vault,
                                          DbOptions options = {});
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // ---- writes (through the writer thread)
  Result<uint64_t> upsert_messages(std::vector<MessageRow> rows);
  Status flush();
  Status upsert_synced_until(const std::string& account_id, const std::string& conversation_id, int64_t seq);
  Status mark_cloud_expired(const std::string& account_id, const std::string& conversation_id);
  Status meta_set(const std::string& key, const std::string& value);
  Status set_sync_cursor(const std::string& account_id, int64_t seq);
  Result<uint64_t> reset_downloading_attachments();
  Result<uint64_t> upsert_attachments(std::vector<AttachmentRow> rows);
  Status update_attachment(const std::string& id, AttachmentPatch patch);
  Status reclaim_attachment(const std::string& id);
  Result<uint64_t> clear_attachment_rows();
  Status clear_all_archive();
  Result<bool> try_claim_attachment(const std::string& id);

  // ---- reads (pooled connection on the caller's thread)
  Result<std::vector<MessageRow>> recent_messages(const std::string& account_id, const std::string& conversation_id,
                                                  int64_t limit);
  Result<std::vector<MessageRow>> messages_before(const std::string& account_id, const std::string& conversation_id,
                                                  int64_t before_seq, int64_t limit);
  Result<int64_t> count_messages(const std::string& account_id);
  Result<int64_t> max_seq(const std::string& account_id);
  Result<int64_t> max_seq_in_conv(const std::string& account_id, const std::string& conversation_id);
  Result<std::vector<std::pair<std::string, int64_t>>> earliest_created_by_conv(const std::string& account_id);
  Result<std::optional<std::string>> agent_id_by_thread(const std::string& thread_id);
  Result<std::optional<int64_t>> last_read_seq(const std::string& account_id, const std::string& conversation_id);
  // The stored seq of message `id`, none when no such message is stored.
  Result<std::optional<int64_t>> message_seq(const std::string& id);
  Result<std::optional<std::string>> meta_get(const std::string& key);
  Result<int64_t> sync_since_seq(const std::string& account_id);
  int64_t files_quota_bytes();
  Result<std::optional<AttachmentRow>> get_attachment(const std::string& id);
  Result<std::vector<AttachmentRow>> list_attachments(int64_t limit);
  Result<std::vector<AttachmentRow>> list_pending_attachments(int64_t limit);
  Result<std::vector<AttachmentRow>> list_reclaim_candidates(int64_t limit);
  Result<int64_t> files_bytes_used();

  // ---- full-text search of one account, newest first
  Result<std::vector<SearchHit>> search(const std::string& account_id, const std::string& query, uint64_t limit);

  // Closes the write queue and joins the writer as the last drop would,
  // leaving this handle alive: later writes fail with "db writer stopped".
  // For tests of that path only.
  void stop_writer_for_testing();

 private:
  Db() = default;
  // Queues one request and blocks on its own reply channel.
  template <class T, class Op, class... Args>
  Result<T> request(Args&&... args);

  std::shared_ptr<db::WriteQueue> tx_;
  std::shared_ptr<db::DamageLatch> latch_;
  std::unique_ptr<db::ReadPool> pool_;
  std::optional<std::thread> writer_;
};

}  // namespace bv::db
