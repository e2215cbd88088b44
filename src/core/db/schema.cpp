#include "core/db/schema.h"

#include <vector>

#include "core/log/log.h"

namespace bv::db::schema {
namespace {

// Schema version 1: tables and indexes in the order message, its indexes,
// attachment, its indexes, conversation_state, message_fts, meta.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE IF NOT EXISTS message (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  agent_id TEXT,
  conversation_id TEXT NOT NULL,
  thread_id TEXT,
  room_id TEXT,
  role INTEGER NOT NULL,
  kind TEXT NOT NULL DEFAULT 'text',
  content TEXT NOT NULL DEFAULT '',
  extra_json TEXT,
  seq INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  state INTEGER NOT NULL DEFAULT 1,
  origin INTEGER NOT NULL DEFAULT 0,
  revoked INTEGER NOT NULL DEFAULT 0,
  deleted_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_msg_conv ON message(account_id, conversation_id, seq DESC);
CREATE INDEX IF NOT EXISTS idx_msg_state ON message(state) WHERE state IN (0, 2);
CREATE INDEX IF NOT EXISTS idx_msg_seq ON message(account_id, seq);
CREATE TABLE IF NOT EXISTS attachment (
  id TEXT PRIMARY KEY,
  message_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  url TEXT NOT NULL,
  name TEXT,
  size INTEGER,
  is_image INTEGER NOT NULL DEFAULT 0,
  local_path TEXT,
  sha256 TEXT,
  state INTEGER NOT NULL DEFAULT 0,
  retry INTEGER NOT NULL DEFAULT 0,
  etag TEXT,
  created_at INTEGER NOT NULL,
  downloaded_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_att_pending ON attachment(state) WHERE state IN (0, 1);
CREATE INDEX IF NOT EXISTS idx_att_msg ON attachment(message_id);
CREATE TABLE IF NOT EXISTS conversation_state (
  account_id TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  last_read_seq INTEGER NOT NULL DEFAULT 0,
  last_read_at INTEGER,
  synced_until_seq INTEGER NOT NULL DEFAULT 0,
  cloud_expired INTEGER NOT NULL DEFAULT 0,
  local_last_at INTEGER,
  PRIMARY KEY (account_id, conversation_id)
);
CREATE VIRTUAL TABLE IF NOT EXISTS message_fts USING fts5(
  prepared,
  message_id UNINDEXED,
  account_id UNINDEXED,
  tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TABLE IF NOT EXISTS meta (
  k TEXT PRIMARY KEY,
  v TEXT NOT NULL
);
)sql";

constexpr const char* kVersion2 = R"sql(
ALTER TABLE attachment ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0;
ALTER TABLE attachment ADD COLUMN done INTEGER NOT NULL DEFAULT 0;
)sql";

// Version 3: reads that stay fast at any history size.
// - conversation_summary: per conversation, the count of messages not deleted
//   and the earliest created_at, kept by triggers in the writing transaction
//   (so any writer keeps it right, including a build that predates it). The
//   update and delete triggers walk the rows of one conversation and come
//   with version 5, which splits that index (a store is always migrated to
//   the current version in one transaction).
// - message_fts rebuilt with rowids that follow seq (see fts_rowid_base), so a
//   search walks the matches newest first and stops at its limit.
constexpr const char* kVersion3 = R"sql(
CREATE TABLE conversation_summary (
  account_id TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  live INTEGER NOT NULL DEFAULT 0,
  earliest_created_at INTEGER,
  PRIMARY KEY (account_id, conversation_id)
) WITHOUT ROWID;
CREATE TRIGGER message_summary_insert AFTER INSERT ON message BEGIN
  INSERT INTO conversation_summary (account_id, conversation_id, live, earliest_created_at)
  VALUES (NEW.account_id, NEW.conversation_id, NEW.deleted_at IS NULL, NEW.created_at)
  ON CONFLICT (account_id, conversation_id) DO UPDATE SET live = live + excluded.live,
    earliest_created_at = MIN(earliest_created_at, excluded.earliest_created_at);
END;
INSERT INTO conversation_summary (account_id, conversation_id, live, earliest_created_at)
  SELECT account_id, conversation_id, SUM(deleted_at IS NULL), MIN(created_at) FROM message
  GROUP BY account_id, conversation_id;
CREATE VIRTUAL TABLE message_fts_by_seq USING fts5(
  prepared,
  message_id UNINDEXED,
  account_id UNINDEXED,
  tokenize = 'unicode61 remove_diacritics 2'
);
)sql";

// Version 4 adds `settled`: the part of the conversation index a row is in
// (schema.h). Rows written by an earlier build take the default and are
// settled. The indexes and triggers over the parts come with version 5.
constexpr const char* kVersion4 = "ALTER TABLE message ADD COLUMN settled INTEGER NOT NULL DEFAULT 1;";

// Version 5: ingest whose cost does not grow with history. With one index
// over (account_id, conversation_id, seq), a batch spread over many
// conversations dirties the index page of every conversation it touches, and
// each dirty page is encrypted and logged at commit: once every conversation
// owns its own pages, that is about a page per message. New rows go to the
// small recent index (few pages, shared by many conversations); the writer
// moves them in bulk to the middle index (db::kSettleEvery), whose pages are
// still shared, and the middle rows in bulk to the settled index
// (db::kMiddleEvery), where each conversation gets many rows on its own pages
// at once. (Version 4 had no middle part: moving rows straight into the
// settled index dirtied a few pages of every conversation each time.)
std::string version5_sql() {
  // The earliest created_at of the rows of OLD's conversation, from every
  // part of its index.
  const std::string earliest =
      "(SELECT MIN(t) FROM (" + union_over_parts([](const char* term) {
        return std::string(
                   "SELECT MIN(created_at) AS t FROM message WHERE account_id = OLD.account_id AND "
                   "conversation_id = OLD.conversation_id AND ") +
               term;
      }) +
      "))";
  auto index = [](const char* name, const char* which) {
    return std::string("CREATE INDEX ") + name + " ON message(account_id, conversation_id, seq DESC) WHERE " + which +
           ";\n";
  };
  return "DROP INDEX IF EXISTS idx_msg_conv;\nDROP INDEX IF EXISTS idx_msg_conv_recent;\n" +
         index("idx_msg_conv", kSettledPart) + index("idx_msg_conv_middle", kMiddlePart) +
         index("idx_msg_conv_recent", kRecentPart) + R"sql(
DROP TRIGGER IF EXISTS message_summary_update;
DROP TRIGGER IF EXISTS message_summary_delete;
CREATE TRIGGER message_summary_update AFTER UPDATE OF account_id, conversation_id, created_at, deleted_at
ON message BEGIN
  UPDATE conversation_summary SET live = live - (OLD.deleted_at IS NULL)
  WHERE account_id = OLD.account_id AND conversation_id = OLD.conversation_id;
  INSERT INTO conversation_summary (account_id, conversation_id, live, earliest_created_at)
  VALUES (NEW.account_id, NEW.conversation_id, NEW.deleted_at IS NULL, NEW.created_at)
  ON CONFLICT (account_id, conversation_id) DO UPDATE SET live = live + excluded.live,
    earliest_created_at = MIN(earliest_created_at, excluded.earliest_created_at);
  UPDATE conversation_summary SET earliest_created_at = )sql" +
         earliest + R"sql(
  WHERE account_id = OLD.account_id AND conversation_id = OLD.conversation_id
    AND earliest_created_at = OLD.created_at
    AND (NEW.created_at > OLD.created_at OR NEW.account_id IS NOT OLD.account_id
         OR NEW.conversation_id IS NOT OLD.conversation_id);
  DELETE FROM conversation_summary
  WHERE account_id = OLD.account_id AND conversation_id = OLD.conversation_id AND earliest_created_at IS NULL;
END;
CREATE TRIGGER message_summary_delete AFTER DELETE ON message BEGIN
  UPDATE conversation_summary SET live = live - (OLD.deleted_at IS NULL),
    earliest_created_at = CASE WHEN earliest_created_at = OLD.created_at THEN )sql" +
         earliest + R"sql(
      ELSE earliest_created_at END
  WHERE account_id = OLD.account_id AND conversation_id = OLD.conversation_id;
  DELETE FROM conversation_summary
  WHERE account_id = OLD.account_id AND conversation_id = OLD.conversation_id AND earliest_created_at IS NULL;
END;
)sql";
}

// Moves every full-text row of a stored message to its seq-ordered rowid:
// the band of its seq, the slot its rank among the rows of that seq (by
// message rowid). Rows of a seq outside the ordered range keep their old
// full-text rowid (below the ordered range). A full-text row without its
// message is dropped (a search never yields it).
std::string fts_rebuild_sql() {
  const std::string slots = std::to_string(schema::kFtsSlots);
  const std::string lo = std::to_string(schema::kFtsSeqMin), hi = std::to_string(schema::kFtsSeqEnd);
  return "INSERT INTO message_fts_by_seq (rowid, prepared, message_id, account_id) "
         "SELECT CASE WHEN seq >= " +
         lo + " AND seq < " + hi + " AND slot < " + slots + " THEN " + std::to_string(schema::kFtsOrderedBegin) +
         " + (seq - (" + lo + ")) * " + slots +
         " + slot ELSE old_rowid END, prepared, message_id, account_id FROM ("
         "SELECT m.seq AS seq, f.rowid AS old_rowid, f.prepared AS prepared, f.message_id AS message_id, "
         "f.account_id AS account_id, ROW_NUMBER() OVER (PARTITION BY m.seq ORDER BY m.rowid, f.rowid) - 1 AS slot "
         "FROM message_fts f JOIN message m ON m.id = f.message_id);"
         "DROP TABLE message_fts;"
         "ALTER TABLE message_fts_by_seq RENAME TO message_fts;";
}

Result<int32_t> user_version(db::Connection& conn) {
  auto st = db::Stmt::prepare(conn, "PRAGMA user_version");
  if (!st) return std::move(st).error();
  auto row = st->step();
  if (!row) return std::move(row).error();
  if (!*row) return Error("PRAGMA user_version returned no row");
  return st->i32(0);
}

// Decodes one UTF-8 character at `i`; an invalid byte stands for itself
// (returned as a code point above U+10FFFF so it matches no class).
char32_t decode(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  if (c < 0x80) {
    i += 1;
    return c;
  }
  int n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  bool ok = n > 0;
  for (int k = 1; ok && k < n; ++k) ok = cont(i + k);
  if (!ok) {
    i += 1;
    return 0x110000 + c;
  }
  char32_t cp = c & (0x7F >> n);
  for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

bool is_cjk(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

bool is_separator(char32_t c) {
  if (is_white_space(c)) return true;
  if (c < 0x80) {
    if (c == 0x24 || c == 0x5F) return false;  // $ and _ belong to tokens
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
  }
  switch (c) {
    case 0x00B7:
    case 0x2026:
    case 0x3001:
    case 0x3002:
    case 0xFF01:
    case 0xFF08:
    case 0xFF09:
    case 0xFF0C:
    case 0xFF1A:
    case 0xFF1B:
    case 0xFF1F: return true;
    default: return c >= 0x300A && c <= 0x3011;
  }
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t i = begin;
    if (!is_white_space(decode(s, i))) break;
    begin = i;
  }
  size_t end = begin;  // end of the last non-white character
  for (size_t i = begin; i < s.size();) {
    if (!is_white_space(decode(s, i))) end = i;
  }
  return s.substr(begin, end - begin);
}

Status migrate(db::Connection& conn) {
  auto v = user_version(conn);
  if (!v) return std::move(v).error();
  if (*v >= kCurrentVersion) return {};
  if (auto s = conn.exec("BEGIN IMMEDIATE"); !s) return s;
  auto fail = [&](Error e) -> Status {
    // The migration's error is the one returned; a failed rollback is logged.
    if (Status s = conn.exec("ROLLBACK"); !s)
      log::error(kStoreTarget, "migration rollback failed: " + s.error().chain());
    return e;
  };
  // Another process may have migrated while this one waited for the lock.
  auto inner = user_version(conn);
  if (!inner) return fail(std::move(inner).error());
  if (*inner >= kCurrentVersion) return conn.exec("COMMIT");
  if (*inner <= 0) {
    if (auto s = conn.exec(kVersion1); !s) return fail(std::move(s).error());
  }
  if (*inner <= 1) {
    if (auto s = conn.exec(kVersion2); !s) return fail(std::move(s).error());
  }
  if (*inner <= 2) {
    if (auto s = conn.exec(kVersion3); !s) return fail(std::move(s).error());
    if (auto s = conn.exec(fts_rebuild_sql()); !s) return fail(std::move(s).error());
  }
  if (*inner <= 3) {
    if (auto s = conn.exec(kVersion4); !s) return fail(std::move(s).error());
  }
  if (*inner <= 4) {
    if (auto s = conn.exec(version5_sql()); !s) return fail(std::move(s).error());
  }
  if (auto s = conn.exec("PRAGMA user_version = " + std::to_string(kCurrentVersion)); !s)
    return fail(std::move(s).error());
  return conn.exec("COMMIT");
}

std::string union_over_parts(const std::function<std::string(const char* term)>& select) {
  return select(kSettledPart) + " UNION ALL " + select(kMiddlePart) + " UNION ALL " + select(kRecentPart);
}

std::optional<int64_t> fts_rowid_base(int64_t seq) {
  if (seq < kFtsSeqMin || seq >= kFtsSeqEnd) return std::nullopt;
  return kFtsOrderedBegin + (seq - kFtsSeqMin) * kFtsSlots;
}

std::string cjk_space(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t c = decode(text, i);
    if (is_cjk(c)) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
      out.append(text.substr(start, i - start));
      out.push_back(' ');
    } else if (is_white_space(c)) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string fts_quote_phrase(std::string_view token) {
  std::string out;
  out.reserve(token.size() + 2);
  out.push_back('"');
  for (char c : token) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::optional<std::string> build_fts_match_query(std::string_view query) {
  std::string s = cjk_space(query);
  if (s.empty()) return std::nullopt;
  std::vector<std::string> tokens;
  std::string current;
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t c = decode(s, i);
    if (is_separator(c)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      current.append(s.substr(start, i - start));
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  if (tokens.empty()) return std::nullopt;
  std::string expr;
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (k) expr += " AND ";
    expr += fts_quote_phrase(tokens[k]);
  }
  return expr;
}

bool is_single_cjk_query(std::string_view query) {
  std::string_view t = trim_white_space(query);
  if (t.empty()) return false;
  size_t i = 0;
  char32_t c = decode(t, i);
  return i == t.size() && is_cjk(c);
}

}  // namespace bv::db::schema
