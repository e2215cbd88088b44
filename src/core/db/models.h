// The store's records: one message shape for rooms and conversations, one
// attachment shape, a partial update of an attachment and a full-text hit.
// Plain values, copied freely; "optional" fields are NULL in the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace bv::db {

// One stored message. Field order = column order of table `message` = key
// order of its JSON form.
struct MessageRow {
  std::string id;
  std::string account_id;
  std::optional<std::string> agent_id;
  std::string conversation_id;
  std::optional<std::string> thread_id;
  std::optional<std::string> room_id;
  int32_t role = 0;  // 0 user, 1 assistant, 2 system (rooms: the sender type)
  std::string kind = "text";
  std::string content;
  std::optional<std::string> extra_json;  // JSON text, kept as text
  int64_t seq = 0;                        // 0 while the service assigned none
  int64_t created_at = 0;                 // ms since the Unix epoch
  int32_t state = 1;
  int32_t origin = 0;
  int32_t revoked = 0;
  std::optional<int64_t> deleted_at;

  bool operator==(const MessageRow&) const = default;
};

// A time the service or the page sent, in milliseconds since the Unix
// epoch: 1..999,999,999,999 are seconds (multiplied by 1000); anything else
// is milliseconds already.
int64_t created_at_ms(int64_t t);

// The row of a message received from the service or the page: the given
// keys and time (converted by created_at_ms), stored as received (state 1,
// origin 0, not revoked); the caller fills in the rest.
MessageRow received_message_row(std::string id, std::string account_id, std::string conversation_id,
                                int64_t created_at);

// Download states of an attachment, shared by the store, the downloads and
// the page.
namespace attachment_state {
inline constexpr int32_t kQueued = 0;
inline constexpr int32_t kDownloading = 1;
inline constexpr int32_t kDownloaded = 2;
inline constexpr int32_t kSkipped = 3;  // too large
inline constexpr int32_t kFailed = 4;
inline constexpr int32_t kReclaimed = 5;  // file removed for space, row kept
}  // namespace attachment_state

// One attachment of a message, keyed by its URL. Field order = column order
// of table `attachment`. Never leaves the host as JSON.
struct AttachmentRow {
  std::string id;  // first 32 hex characters of SHA-256(url)
  std::string message_id;
  std::string account_id;
  std::string url;
  std::optional<std::string> name;
  std::optional<int64_t> size;
  int32_t is_image = 0;
  std::optional<std::string> local_path;
  std::optional<std::string> sha256;
  int32_t state = attachment_state::kQueued;
  int32_t retry = 0;
  std::optional<std::string> etag;
  int64_t created_at = 0;
  std::optional<int64_t> downloaded_at;
  int32_t pinned = 0;
  int64_t done = 0;  // bytes received

  bool operator==(const AttachmentRow&) const = default;
};

// A partial update of one attachment row; unset fields leave their column
// alone. `local_path` is the only column a patch can clear.
struct AttachmentPatch {
  std::optional<int32_t> state;
  std::optional<int64_t> done;
  std::optional<int64_t> size;
  std::optional<std::string> url;
  std::optional<std::string> etag;
  bool clear_local_path = false;  // wins over local_path
  std::optional<std::string> local_path;
  std::optional<int32_t> retry;
  std::optional<int64_t> downloaded_at;
  std::optional<int32_t> pinned;
};

// One full-text hit; `content` is the stored text, not the prepared one.
struct SearchHit {
  std::string message_id;
  std::string account_id;
  std::string conversation_id;
  std::string content;
  int64_t seq = 0;
  int64_t created_at = 0;

  bool operator==(const SearchHit&) const = default;
};

// JSON forms, keys in field order; absent optionals are null.
OrderedJson to_json(const MessageRow& row);
OrderedJson to_json(const SearchHit& hit);
// The text of a JSON array of `hits`, the same as json::dump of an array of
// their to_json forms, written without building the values.
std::string search_hits_json(const std::vector<SearchHit>& hits);
// The same for message rows: json::dump of an array of their to_json forms.
std::string message_rows_json(const std::vector<MessageRow>& rows);

}  // namespace bv::db
