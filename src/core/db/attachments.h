// Attachment rows from messages: the id of a URL, the extraction of a
// message's "files" and the insert that never overwrites a stored row.
// Rows are keyed by URL alone and shared by all accounts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/db/models.h"
#include "core/db/sqlite.h"
#include "core/error.h"

namespace bv::db {

// Files above this size are stored as skipped (state 3).
inline constexpr int64_t kAttachmentSizeCap = 20971520;

// First 32 lower-case hex characters of SHA-256 of the URL's bytes.
std::string attachment_id_from_url(std::string_view url);

// The rows of the "files" array in a message's extra_json; never fails.
std::vector<AttachmentRow> attachments_from_message(const MessageRow& message);

// Inserts each row, leaving an existing id unchanged ("ON CONFLICT(id) DO
// NOTHING"). Opens no transaction. Returns the number inserted or the first
// database error.
Result<int64_t> upsert_attachments_conn(Connection& conn, const std::vector<AttachmentRow>& rows);

}  // namespace bv::db
