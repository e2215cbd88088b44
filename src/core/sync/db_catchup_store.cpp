/*
 * Connects the catch-up pass's store interface to the real database. Each call goes straight to
 * the database method of the same name, and its result or error comes back unchanged; nothing is
 * cached, retried or locked here. The class is local to this file, so other code gets one through
 * the factory at the end.
 */
#include "core/sync/db_catchup_store.h"

#include "core/db/db.h"

namespace bv::sync {
namespace {

class DbCatchupStore final : public CatchupStore {
 public:
  explicit DbCatchupStore(std::shared_ptr<db::Db> db) : db_(std::move(db)) {}

  Result<int64_t> sync_since_seq(const std::string& account) override { return db_->sync_since_seq(account); }
  Result<std::optional<int64_t>> last_read_seq(const std::string& account, const std::string& conversation) override {
    return db_->last_read_seq(account, conversation);
  }
  Result<int64_t> max_seq_in_conv(const std::string& account, const std::string& conversation) override {
    return db_->max_seq_in_conv(account, conversation);
  }
  Result<std::vector<std::pair<std::string, int64_t>>> earliest_created_by_conv(const std::string& account) override {
    return db_->earliest_created_by_conv(account);
  }
  Status meta_set(const std::string& key, const std::string& value) override { return db_->meta_set(key, value); }
  Status upsert_synced_until(const std::string& account, const std::string& conversation, int64_t seq) override {
    return db_->upsert_synced_until(account, conversation, seq);
  }
  // The rows are taken by value and moved on, so this layer makes no copy of a page of messages.
  Result<uint64_t> upsert_messages(std::vector<db::MessageRow> rows) override {
    return db_->upsert_messages(std::move(rows));
  }
  Status set_sync_cursor(const std::string& account, int64_t seq) override {
    return db_->set_sync_cursor(account, seq);
  }
  Status mark_cloud_expired(const std::string& account, const std::string& conversation) override {
    return db_->mark_cloud_expired(account, conversation);
  }

 private:
  // Shared ownership keeps the database open to calls for as long as this store exists. It must
  // not be null, since the methods use it unchecked.
  std::shared_ptr<db::Db> db_;
};

}  // namespace

std::shared_ptr<CatchupStore> make_db_catchup_store(std::shared_ptr<db::Db> db) {
  return std::make_shared<DbCatchupStore>(std::move(db));
}

}  // namespace bv::sync
