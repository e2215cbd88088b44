/*
 * Turns the "files" array of a message into attachment rows and inserts them over a connection the
 * caller owns. Extraction checks each entry on its own: one without a usable web URL is skipped,
 * while a bad name, size or image flag only leaves that field at a fallback. The id is derived
 * from the URL, so the same file met in two messages collides on insert and the stored row stays.
 */
#include "core/db/attachments.h"

#include <openssl/sha.h>

#include <cmath>
#include <limits>

#include "core/db/schema.h"
#include "core/json/json.h"
#include "core/text/text.h"

namespace bv::db {
namespace {

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

std::optional<int64_t> size_of(const Json& v) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isnan(d)) return 0;
    // The literal rounds to 2^63 as a double, one more than int64_t holds, so equality must be
    // clamped too; casting it would be undefined.
    if (d >= 9223372036854775807.0) return kMax;
    if (d <= -9223372036854775808.0) return kMin;
    return static_cast<int64_t>(std::trunc(d));
  }
  return std::nullopt;
}

// A boolean or number in "is_image" decides alone, even against "media_kind". Only when it is
// missing or of another type, such as a string or null, does "media_kind" count.
int32_t is_image_of(const Json& entry) {
  auto it = entry.find("is_image");
  if (it != entry.end()) {
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_number_unsigned())
      return it->get<uint64_t>() != 0 &&
                     it->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? 1
                 : 0;
    if (it->is_number_integer()) return it->get<int64_t>() != 0 ? 1 : 0;
    // A fractional type counts as no image whatever its value, so 1.0 gives 0 where 1 gives 1.
    if (it->is_number_float()) return 0;
  }
  auto mk = entry.find("media_kind");
  return (mk != entry.end() && mk->is_string() && mk->get<std::string>() == "image") ? 1 : 0;
}

}  // namespace

std::string attachment_id_from_url(std::string_view url) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(url.data()), url.size(), digest);
  return text::hex(digest, 16);
}

std::vector<AttachmentRow> attachments_from_message(const MessageRow& m) {
  std::vector<AttachmentRow> rows;
  if (!m.extra_json) return rows;
  Json extra = Json::parse(*m.extra_json, nullptr, false);
  // Parsing runs with exceptions off, so malformed text arrives here as a discarded value.
  if (extra.is_discarded() || !extra.is_object()) return rows;
  auto files = extra.find("files");
  if (files == extra.end() || !files->is_array()) return rows;
  for (const auto& entry : *files) {
    if (!entry.is_object()) continue;
    auto u = entry.find("url");
    if (u == entry.end() || !u->is_string()) continue;
    // Trimmed before hashing, so blanks around a URL do not give the same file a second id.
    std::string url(schema::trim_white_space(u->get_ref<const std::string&>()));
    if (url.empty()) continue;
    if (!starts_with_ci(url, "http://") && !starts_with_ci(url, "https://")) continue;
    AttachmentRow row;
    row.id = attachment_id_from_url(url);
    row.message_id = m.id;
    row.account_id = m.account_id;
    row.url = std::move(url);
    if (auto n = entry.find("name"); n != entry.end() && n->is_string()) row.name = n->get<std::string>();
    if (auto s = entry.find("size"); s != entry.end()) row.size = size_of(*s);
    row.is_image = is_image_of(entry);
    // An unknown size is queued. The limit itself still passes: 20971520 is queued, 20971521 is
    // skipped.
    row.state = (row.size && *row.size > kAttachmentSizeCap) ? attachment_state::kSkipped : attachment_state::kQueued;
    row.retry = 0;
    row.created_at = m.created_at;
    row.pinned = 0;
    row.done = 0;
    rows.push_back(std::move(row));
  }
  return rows;
}

// On an error the rows inserted before it stay, unless the caller has opened a transaction and
// rolls it back.
Result<int64_t> upsert_attachments_conn(Connection& conn, const std::vector<AttachmentRow>& rows) {
  auto st = Stmt::prepare(conn,
                          "INSERT INTO attachment (id, message_id, account_id, url, name, size, is_image, "
                          "local_path, sha256, state, retry, etag, created_at, downloaded_at, pinned, done) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) "
                          "ON CONFLICT(id) DO NOTHING");
  if (!st) return std::move(st).error();
  int64_t inserted = 0;
  for (const auto& r : rows) {
    st->reset();
    st->bind(1, r.id).bind(2, r.message_id).bind(3, r.account_id).bind(4, r.url).bind(5, r.name);
    st->bind(6, r.size).bind(7, r.is_image).bind(8, r.local_path).bind(9, r.sha256).bind(10, r.state);
    st->bind(11, r.retry).bind(12, r.etag).bind(13, r.created_at).bind(14, r.downloaded_at);
    st->bind(15, r.pinned).bind(16, r.done);
    if (auto s = st->run(); !s) return std::move(s).error();
    // Adds 1 for a new row and 0 when the id existed and the conflict clause did nothing.
    inserted += conn.changes();
  }
  return inserted;
}

}  // namespace bv::db
