// The store operations a catch-up pass needs, so the pass can run against the
// real store or a fake. Every call blocks until done; errors carry context.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace bv::sync {

// One message pulled from the sync feed, in the store's message shape.
struct SyncedMessage {
  std::string id;
  std::string account_id;
  std::optional<std::string> agent_id;
  std::string conversation_id;
  std::optional<std::string> thread_id;
  std::optional<std::string> room_id;
  int32_t role = 0;
  std::string kind = "text";
  std::string content;
  std::optional<std::string> extra_json;
  int64_t seq = 0;
  int64_t created_at = 0;
  int32_t state = 1;
  int32_t origin = 0;
  int32_t revoked = 0;
  std::optional<int64_t> deleted_at;

  bool operator==(const SyncedMessage&) const = default;
};

class CatchupStore {
 public:
  virtual ~CatchupStore() = default;
  // reads
  virtual Result<int64_t> sync_since_seq(const std::string& account) = 0;
  virtual Result<std::optional<int64_t>> last_read_seq(const std::string& account,
                                                       const std::string& conversation) = 0;
  virtual Result<int64_t> max_seq_in_conv(const std::string& account, const std::string& conversation) = 0;
  virtual Result<std::vector<std::pair<std::string, int64_t>>> earliest_created_by_conv(
      const std::string& account) = 0;
  // writes
  virtual Status meta_set(const std::string& key, const std::string& value) = 0;
  virtual Status upsert_synced_until(const std::string& account, const std::string& conversation,
                                     int64_t seq) = 0;
  // Writes the rows (with their attachment rows); returns how many were written.
  virtual Result<uint64_t> upsert_messages(std::vector<SyncedMessage> rows) = 0;
  virtual Status set_sync_cursor(const std::string& account, int64_t seq) = 0;
  virtual Status mark_cloud_expired(const std::string& account, const std::string& conversation) = 0;
};

}  // namespace bv::sync
