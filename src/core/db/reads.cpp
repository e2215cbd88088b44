// The store's reads: each borrows one pooled connection on the caller's
// thread, runs one statement, maps its rows and gives the connection back.
// Statements stay prepared on their connection (Stmt::cached): a read pays
// for the query and the mapping, not for parsing and planning its SQL.
#include <algorithm>
#include <iterator>
#include <limits>

#include "core/db/db.h"
#include "core/db/schema.h"

namespace bv::db {
namespace {

constexpr const char* kMessageColumns =
    "id, account_id, agent_id, conversation_id, thread_id, room_id, "
    "role, kind, content, extra_json, seq, created_at, "
    "state, origin, revoked, deleted_at";
constexpr const char* kAttachmentColumns =
    "id, message_id, account_id, url, name, size, is_image, "
    "local_path, sha256, state, retry, etag, created_at, downloaded_at, "
    "pinned, done";

// Assigns a typed column read to `field`, or returns its error.
#define BV_READ(field, expr)               \
  do {                                     \
    auto v_ = (expr);                      \
    if (!v_) return std::move(v_).error(); \
    (field) = std::move(*v_);              \
  } while (0)

Result<MessageRow> map_message_row(const db::Stmt& s) {
  MessageRow r;
  BV_READ(r.id, s.text(0));
  BV_READ(r.account_id, s.text(1));
  BV_READ(r.agent_id, s.opt_text(2));
  BV_READ(r.conversation_id, s.text(3));
  BV_READ(r.thread_id, s.opt_text(4));
  BV_READ(r.room_id, s.opt_text(5));
  BV_READ(r.role, s.i32(6));
  BV_READ(r.kind, s.text(7));
  BV_READ(r.content, s.text(8));
  BV_READ(r.extra_json, s.opt_text(9));
  BV_READ(r.seq, s.i64(10));
  BV_READ(r.created_at, s.i64(11));
  BV_READ(r.state, s.i32(12));
  BV_READ(r.origin, s.i32(13));
  BV_READ(r.revoked, s.i32(14));
  BV_READ(r.deleted_at, s.opt_i64(15));
  return r;
}

// `pinned` and `done` read as 0 when they are not integers of their width.
Result<AttachmentRow> map_attachment_row(const db::Stmt& s) {
  AttachmentRow r;
  BV_READ(r.id, s.text(0));
  BV_READ(r.message_id, s.text(1));
  BV_READ(r.account_id, s.text(2));
  BV_READ(r.url, s.text(3));
  BV_READ(r.name, s.opt_text(4));
  BV_READ(r.size, s.opt_i64(5));
  BV_READ(r.is_image, s.i32(6));
  BV_READ(r.local_path, s.opt_text(7));
  BV_READ(r.sha256, s.opt_text(8));
  BV_READ(r.state, s.i32(9));
  BV_READ(r.retry, s.i32(10));
  BV_READ(r.etag, s.opt_text(11));
  BV_READ(r.created_at, s.i64(12));
  BV_READ(r.downloaded_at, s.opt_i64(13));
  auto pinned = s.i32(14);
  r.pinned = pinned ? *pinned : 0;
  auto done = s.i64(15);
  r.done = done ? *done : 0;
  return r;
}

Result<SearchHit> map_hit(const db::Stmt& s) {
  SearchHit h;
  BV_READ(h.message_id, s.text(0));
  BV_READ(h.account_id, s.text(1));
  BV_READ(h.conversation_id, s.text(2));
  BV_READ(h.content, s.text(3));
  BV_READ(h.seq, s.i64(4));
  BV_READ(h.created_at, s.i64(5));
  return h;
}

#undef BV_READ

// Steps through the rows of a bound statement, at most `most`, and maps them.
template <class T, class Map>
Result<std::vector<T>> collect(db::Stmt& st, Map map, uint64_t most = UINT64_MAX) {
  std::vector<T> out;
  while (out.size() < most) {
    auto row = st.step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    auto v = map(st);
    if (!v) return std::move(v).error();
    out.push_back(std::move(*v));
  }
  return out;
}

// Runs `sql` with `bind` on a borrowed connection and maps every row.
template <class T, class Bind, class Map>
Result<std::vector<T>> query(db::ReadPool& pool, const std::string& sql, Bind bind, Map map) {
  auto lease = pool.get();
  if (!lease) return std::move(lease).error();
  if (auto damage = lease->conn().damage()) return *std::move(damage);
  auto st = db::Stmt::cached(lease->conn(), sql);
  if (!st) return std::move(st).error();
  bind(*st);
  return collect<T>(*st, map);
}

// The first row of `sql`, or absent when it yields none.
template <class T, class Bind, class Map>
Result<std::optional<T>> query_one(db::ReadPool& pool, const std::string& sql, Bind bind, Map map) {
  auto lease = pool.get();
  if (!lease) return std::move(lease).error();
  if (auto damage = lease->conn().damage()) return *std::move(damage);
  auto st = db::Stmt::cached(lease->conn(), sql);
  if (!st) return std::move(st).error();
  bind(*st);
  auto row = st->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<T>();
  auto v = map(*st);
  if (!v) return std::move(v).error();
  return std::optional<T>(std::move(*v));
}

// An aggregate that always yields one row.
template <class Bind>
Result<int64_t> query_i64(db::ReadPool& pool, const std::string& sql, Bind bind) {
  auto v = query_one<int64_t>(pool, sql, bind, [](const db::Stmt& s) { return s.i64(0); });
  if (!v) return std::move(v).error();
  if (!*v) return Error("Query returned no rows");
  return **v;
}

// The newest `limit` rows of conversation ?2 of account ?1 matching `cond`,
// newest first (rows of equal seq by rowid), from every part of the
// conversation index (schema.h), each asked for its own newest `limit`.
std::string conversation_rows_sql(const char* cond, const char* limit) {
  return schema::union_over_parts([&](const char* term) {
           return std::string("SELECT * FROM (SELECT ") + kMessageColumns +
                  ", rowid AS r FROM message WHERE account_id = ?1 AND conversation_id = ?2" + cond + " AND " + term +
                  " ORDER BY seq DESC, rowid LIMIT " + limit + ")";
         }) +
         " ORDER BY seq DESC, r LIMIT " + limit;
}

}  // namespace

Result<std::vector<MessageRow>> Db::recent_messages(const std::string& account_id, const std::string& conversation_id,
                                                    int64_t limit) {
  auto rows = query<MessageRow>(
      *pool_, conversation_rows_sql("", "?3"),
      [&](db::Stmt& s) { s.bind(1, account_id).bind(2, conversation_id).bind(3, limit); }, map_message_row);
  if (rows) std::reverse(rows->begin(), rows->end());
  return rows;
}

Result<std::vector<MessageRow>> Db::messages_before(const std::string& account_id, const std::string& conversation_id,
                                                    int64_t before_seq, int64_t limit) {
  auto rows = query<MessageRow>(
      *pool_, conversation_rows_sql(" AND seq < ?3", "?4"),
      [&](db::Stmt& s) { s.bind(1, account_id).bind(2, conversation_id).bind(3, before_seq).bind(4, limit); },
      map_message_row);
  if (rows) std::reverse(rows->begin(), rows->end());
  return rows;
}

// The messages of the account with deleted_at NULL, from the per-conversation
// counts the schema keeps in step with `message`.
Result<int64_t> Db::count_messages(const std::string& account_id) {
  return query_i64(*pool_, "SELECT COALESCE(SUM(live), 0) FROM conversation_summary WHERE account_id = ?1",
                   [&](db::Stmt& s) { s.bind(1, account_id); });
}

Result<int64_t> Db::max_seq(const std::string& account_id) {
  return query_i64(*pool_, "SELECT COALESCE(MAX(seq), 0) FROM message WHERE account_id = ?1",
                   [&](db::Stmt& s) { s.bind(1, account_id); });
}

Result<int64_t> Db::max_seq_in_conv(const std::string& account_id, const std::string& conversation_id) {
  const std::string parts = schema::union_over_parts([](const char* term) {
    return std::string("SELECT MAX(seq) AS m FROM message WHERE account_id = ?1 AND conversation_id = ?2 AND ") + term;
  });
  return query_i64(*pool_, "SELECT COALESCE(MAX(m), 0) FROM (" + parts + ")",
                   [&](db::Stmt& s) { s.bind(1, account_id).bind(2, conversation_id); });
}

Result<std::vector<std::pair<std::string, int64_t>>> Db::earliest_created_by_conv(const std::string& account_id) {
  return query<std::pair<std::string, int64_t>>(
      *pool_,
      // One row per conversation with messages, kept in step with `message`.
      "SELECT conversation_id, earliest_created_at FROM conversation_summary WHERE account_id = ?1",
      [&](db::Stmt& s) { s.bind(1, account_id); },
      [](const db::Stmt& s) -> Result<std::pair<std::string, int64_t>> {
        auto c = s.text(0);
        if (!c) return std::move(c).error();
        auto t = s.i64(1);
        if (!t) return std::move(t).error();
        return std::make_pair(std::move(*c), *t);
      });
}

Result<std::optional<std::string>> Db::agent_id_by_thread(const std::string& thread_id) {
  if (thread_id.empty()) return std::optional<std::string>();
  return query_one<std::string>(
      *pool_,
      "SELECT agent_id FROM message WHERE thread_id = ?1 AND agent_id IS NOT NULL AND agent_id != ''"
      " ORDER BY seq DESC LIMIT 1",
      [&](db::Stmt& s) { s.bind(1, thread_id); }, [](const db::Stmt& s) { return s.text(0); });
}

Result<std::optional<int64_t>> Db::last_read_seq(const std::string& account_id, const std::string& conversation_id) {
  return query_one<int64_t>(
      *pool_, "SELECT last_read_seq FROM conversation_state WHERE account_id = ?1 AND conversation_id = ?2",
      [&](db::Stmt& s) { s.bind(1, account_id).bind(2, conversation_id); }, [](const db::Stmt& s) { return s.i64(0); });
}

Result<std::optional<int64_t>> Db::message_seq(const std::string& id) {
  return query_one<int64_t>(
      *pool_, "SELECT seq FROM message WHERE id = ?1", [&](db::Stmt& s) { s.bind(1, id); },
      [](const db::Stmt& s) { return s.i64(0); });
}

Result<std::optional<std::string>> Db::meta_get(const std::string& key) {
  return query_one<std::string>(
      *pool_, "SELECT v FROM meta WHERE k = ?1", [&](db::Stmt& s) { s.bind(1, key); },
      [](const db::Stmt& s) { return s.text(0); });
}

Result<int64_t> Db::sync_since_seq(const std::string& account_id) {
  auto stored = meta_get("sync_cursor:" + account_id);
  if (!stored) return std::move(stored).error();
  if (*stored)
    if (auto v = db::parse_i64_strict(**stored)) return *v;
  auto m = max_seq(account_id);
  if (!m) return m;
  if (auto s = set_sync_cursor(account_id, *m); !s) return std::move(s).error();
  return m;
}

int64_t Db::files_quota_bytes() {
  auto stored = meta_get("files_quota_bytes");
  if (!stored || !*stored) return kDefaultFilesQuotaBytes;
  return db::parse_i64_strict(**stored).value_or(kDefaultFilesQuotaBytes);
}

Result<std::optional<AttachmentRow>> Db::get_attachment(const std::string& id) {
  return query_one<AttachmentRow>(
      *pool_, std::string("SELECT ") + kAttachmentColumns + " FROM attachment WHERE id = ?1",
      [&](db::Stmt& s) { s.bind(1, id); }, map_attachment_row);
}

Result<std::vector<AttachmentRow>> Db::list_attachments(int64_t limit) {
  return query<AttachmentRow>(
      *pool_, std::string("SELECT ") + kAttachmentColumns + " FROM attachment ORDER BY created_at DESC LIMIT ?1",
      [&](db::Stmt& s) { s.bind(1, limit); }, map_attachment_row);
}

Result<std::vector<AttachmentRow>> Db::list_pending_attachments(int64_t limit) {
  return query<AttachmentRow>(
      *pool_,
      std::string("SELECT ") + kAttachmentColumns +
          " FROM attachment WHERE state = ?1 ORDER BY created_at DESC LIMIT ?2",
      [&](db::Stmt& s) { s.bind(1, attachment_state::kQueued).bind(2, limit); }, map_attachment_row);
}

Result<std::vector<AttachmentRow>> Db::list_reclaim_candidates(int64_t limit) {
  return query<AttachmentRow>(
      *pool_,
      std::string("SELECT ") + kAttachmentColumns +
          " FROM attachment WHERE state = ?1 AND pinned = 0"
          " ORDER BY (downloaded_at IS NULL) DESC, downloaded_at ASC, created_at ASC LIMIT ?2",
      [&](db::Stmt& s) { s.bind(1, attachment_state::kDownloaded).bind(2, limit); }, map_attachment_row);
}

Result<int64_t> Db::files_bytes_used() {
  return query_i64(*pool_, "SELECT COALESCE(SUM(COALESCE(size, 0)), 0) FROM attachment WHERE state = ?1",
                   [&](db::Stmt& s) { s.bind(1, attachment_state::kDownloaded); });
}

// Newest first by seq, as "ORDER BY m.seq DESC LIMIT n" over every match,
// without sorting all matches: the full-text rows of the ordered range have
// rowids that follow seq (schema::fts_rowid_base), so walking them by rowid
// from the top yields the matches in seq order, and the walk stops stepping
// at the limit. (The walk has no LIMIT of its own: the planner reads a bound
// LIMIT, so binding one would prepare the statement again on every call.)
// A query of several tokens is an AND of their doclists, and a backward walk
// steps through every entry of each token between two matches where a
// forward walk seeks past them; that costs most where the matches are few
// and lie below long stretches of either token alone (a rare token next to
// a common one, or a name of two uncommon ideographs last written long
// ago). So such a query first walks forward over the matching rowids alone
// (the index only: no row is read), up to schema::kFtsFewMatches of them.
// When that holds every match, the rows are read: by rowid from the
// full-text content table when they fit the limit, else those of the top
// `limit` rowids walking forward again over just their rowid range. With
// more matches it walks backward from the top as above.
// Rows outside that range are rare (schema.h); a look at the two rowid
// ranges around it in the full-text content table (a b-tree seek each)
// tells whether there are any, and only then are their matches sorted by
// seq and merged in. All of it reads one snapshot (db::ReadSnapshot).
Result<std::vector<SearchHit>> Db::search(const std::string& account_id, const std::string& query_text,
                                          uint64_t limit) {
  auto expr = schema::build_fts_match_query(query_text);
  if (!expr) return std::vector<SearchHit>();
  if (schema::is_single_cjk_query(query_text)) limit = std::min<uint64_t>(limit, 50);
  const int64_t bound = static_cast<int64_t>(std::min<uint64_t>(limit, std::numeric_limits<int64_t>::max()));
  auto lease = pool_->get();
  if (!lease) return std::move(lease).error();
  if (auto damage = lease->conn().damage()) return *std::move(damage);
  db::Connection& conn = lease->conn();
  // Every statement below in one read transaction: the rows of a few
  // matches are read one by one, and each read on its own would begin and
  // end a transaction of its own (more than the read itself costs).
  auto snapshot = db::ReadSnapshot::begin(conn);
  if (!snapshot) return std::move(snapshot).error();
  constexpr const char* kOrdered =
      "SELECT m.id, m.account_id, m.conversation_id, m.content, m.seq, m.created_at"
      " FROM message_fts f JOIN message m ON m.id = f.message_id"
      " WHERE message_fts MATCH ?1 AND f.account_id = ?2 AND f.rowid >= ?3 AND f.rowid <= ?4"
      " ORDER BY f.rowid DESC";
  constexpr const char* kForwardRowids =
      "SELECT rowid FROM message_fts WHERE message_fts MATCH ?1 AND rowid >= ?2 AND rowid <= ?3 ORDER BY rowid";
  // message_fts_content: c1 is message_id, c2 account_id.
  constexpr const char* kAtRowid =
      "SELECT m.id, m.account_id, m.conversation_id, m.content, m.seq, m.created_at"
      " FROM message_fts_content c JOIN message m ON m.id = c.c1 WHERE c.rowid = ?1 AND c.c2 = ?2";
  constexpr const char* kForward =
      "SELECT m.id, m.account_id, m.conversation_id, m.content, m.seq, m.created_at"
      " FROM message_fts f JOIN message m ON m.id = f.message_id"
      " WHERE message_fts MATCH ?1 AND f.account_id = ?2 AND f.rowid >= ?3 AND f.rowid <= ?4"
      " ORDER BY f.rowid";
  constexpr const char* kBySeq =
      "SELECT m.id, m.account_id, m.conversation_id, m.content, m.seq, m.created_at"
      " FROM message_fts f JOIN message m ON m.id = f.message_id"
      " WHERE message_fts MATCH ?1 AND f.account_id = ?2 AND f.rowid >= ?4 AND f.rowid <= ?5"
      " ORDER BY m.seq DESC LIMIT ?3";
  // message_fts_content holds one row per full-text row, at the same rowid.
  constexpr const char* kOutside =
      "SELECT EXISTS (SELECT 1 FROM message_fts_content WHERE rowid < ?1)"
      " OR EXISTS (SELECT 1 FROM message_fts_content WHERE rowid >= ?2)";
  // Rowid ranges are inclusive at both ends.
  auto walk = [&](const char* sql, uint64_t most) -> Result<std::vector<SearchHit>> {
    auto st = db::Stmt::cached(conn, sql);
    if (!st) return std::move(st).error();
    st->bind(1, *expr).bind(2, account_id).bind(3, schema::kFtsOrderedBegin).bind(4, schema::kFtsOrderedEnd - 1);
    return collect<SearchHit>(*st, map_hit, most);
  };
  // Tokens are quoted phrases without spaces, joined by " AND ".
  const bool several_tokens = expr->find(" AND ") != std::string::npos;
  std::optional<std::vector<SearchHit>> every;
  if (several_tokens && limit > 0) {
    auto ids = db::Stmt::cached(conn, kForwardRowids);
    if (!ids) return std::move(ids).error();
    ids->bind(1, *expr).bind(2, schema::kFtsOrderedBegin).bind(3, schema::kFtsOrderedEnd - 1);
    std::vector<int64_t> rowids;
    bool all = false;
    while (true) {
      auto row = ids->step();
      if (!row) return std::move(row).error();
      if (!*row) {
        all = true;
        break;
      }
      if (rowids.size() == schema::kFtsFewMatches) break;
      auto id = ids->i64(0);
      if (!id) return std::move(id).error();
      rowids.push_back(*id);
    }
    if (all && rowids.empty()) every.emplace();
    if (all && !rowids.empty() && rowids.size() <= limit) {
      // Every match fits: its rows by rowid, a b-tree seek each, newest first.
      std::vector<SearchHit> found;
      for (auto it = rowids.rbegin(); it != rowids.rend(); ++it) {
        auto st = db::Stmt::cached(conn, kAtRowid);
        if (!st) return std::move(st).error();
        st->bind(1, *it).bind(2, account_id);
        auto one = collect<SearchHit>(*st, map_hit, 1);
        if (!one) return one;
        if (!one->empty()) found.push_back(std::move(one->front()));
      }
      every = std::move(found);
    }
    if (all && !rowids.empty() && !every) {
      // The rows of the top `limit` rowids, read walking forward from the
      // lowest of them; rows of other accounts among them leave the answer
      // short, and then it is read from the first match.
      const size_t top = rowids.size() > limit ? rowids.size() - static_cast<size_t>(limit) : 0;
      for (size_t from : {top, size_t{0}}) {
        auto st = db::Stmt::cached(conn, kForward);
        if (!st) return std::move(st).error();
        st->bind(1, *expr).bind(2, account_id).bind(3, rowids[from]).bind(4, rowids.back());
        auto found = collect<SearchHit>(*st, map_hit);
        if (!found) return found;
        if (found->size() > limit) found->erase(found->begin(), found->end() - static_cast<std::ptrdiff_t>(limit));
        std::reverse(found->begin(), found->end());
        if (found->size() == limit || from == 0) {
          every = std::move(*found);
          break;
        }
      }
    }
  }
  if (!every) {
    auto found = walk(kOrdered, limit);
    if (!found) return found;
    every = std::move(*found);
  }
  std::vector<SearchHit> hits = std::move(*every);
  {
    auto probe = db::Stmt::cached(conn, kOutside);
    if (!probe) return std::move(probe).error();
    probe->bind(1, schema::kFtsOrderedBegin).bind(2, schema::kFtsOrderedEnd);
    auto row = probe->step();
    if (!row) return std::move(row).error();
    auto any = *row ? probe->i64(0) : Result<int64_t>(int64_t{0});
    if (!any) return std::move(any).error();
    if (*any == 0) return hits;
  }
  struct Range {
    int64_t from, to;
  };
  for (Range range : {Range{INT64_MIN, schema::kFtsOrderedBegin - 1}, Range{schema::kFtsOrderedEnd, INT64_MAX}}) {
    auto st = db::Stmt::cached(conn, kBySeq);
    if (!st) return std::move(st).error();
    st->bind(1, *expr).bind(2, account_id).bind(3, bound).bind(4, range.from).bind(5, range.to);
    auto more = collect<SearchHit>(*st, map_hit);
    if (!more) return more;
    if (more->empty()) continue;
    std::vector<SearchHit> merged;
    merged.reserve(hits.size() + more->size());
    std::merge(std::make_move_iterator(hits.begin()), std::make_move_iterator(hits.end()),
               std::make_move_iterator(more->begin()), std::make_move_iterator(more->end()), std::back_inserter(merged),
               [](const SearchHit& a, const SearchHit& b) { return a.seq > b.seq; });
    if (merged.size() > limit) merged.resize(limit);
    hits = std::move(merged);
  }
  return hits;
}

}  // namespace bv::db
