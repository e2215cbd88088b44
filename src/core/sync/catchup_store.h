// The store operations a catch-up pass needs, so the pass can run against the
// real store or a fake. Every call blocks until done; errors carry context.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/models.h"
#include "core/error.h"

namespace bv::sync {

class CatchupStore {
 public:
  virtual ~CatchupStore() = default;
  // reads
  virtual Result<int64_t> sync_since_seq(const std::string& account) = 0;
  virtual Result<std::optional<int64_t>> last_read_seq(const std::string& account, const std::string& conversation) = 0;
  virtual Result<int64_t> max_seq_in_conv(const std::string& account, const std::string& conversation) = 0;
  virtual Result<std::vector<std::pair<std::string, int64_t>>> earliest_created_by_conv(const std::string& account) = 0;
  // writes
  virtual Status meta_set(const std::string& key, const std::string& value) = 0;
  virtual Status upsert_synced_until(const std::string& account, const std::string& conversation, int64_t seq) = 0;
  // Writes the messages pulled from the sync feed (with their attachment rows);
  // returns how many were written.
  virtual Result<uint64_t> upsert_messages(std::vector<db::MessageRow> rows) = 0;
  virtual Status set_sync_cursor(const std::string& account, int64_t seq) = 0;
  virtual Status mark_cloud_expired(const std::string& account, const std::string& conversation) = 0;
};

}  // namespace bv::sync
