// The database schema with its migrations, and the text preparation of the
// full-text index (pure functions, any thread).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/sqlite.h"
#include "core/error.h"

namespace bv::db::schema {

inline constexpr int kCurrentVersion = 5;

// Brings a keyed connection from any earlier version (0 = empty) to version
// 5 in one transaction; a version of 5 or more is left alone. Returns the
// database error of the failed step unchanged.
//
// The rows of a conversation are indexed in three parts by `settled`:
// idx_msg_conv holds the settled rows (1), idx_msg_conv_middle the middle
// ones (2) and idx_msg_conv_recent the recent ones (0). `settled` is never
// NULL and only the writer gives it other values, so every row is in exactly
// one part. A statement over the rows of one conversation asks each part with
// its term below (which lets SQLite use that part's index) and merges the
// answers.
Status migrate(db::Connection& conn);
inline constexpr const char* kSettledPart = "settled = 1";
inline constexpr const char* kMiddlePart = "settled = 2";
inline constexpr const char* kRecentPart = "NOT settled";
// `select(term)` for the term of each part, joined by UNION ALL.
std::string union_over_parts(const std::function<std::string(const char* term)>& select);

// Rowids of message_fts. The full-text row of a message whose seq lies in
// [kFtsSeqMin, kFtsSeqEnd) sits in the band of its seq:
//   kFtsOrderedBegin + (seq - kFtsSeqMin) * kFtsSlots + slot, slot < kFtsSlots
// so rowid order follows seq order and a search can walk the matches newest
// first. Every other row (a seq outside the range, a band without a free
// slot, a row written by an older build) lies outside
// [kFtsOrderedBegin, kFtsOrderedEnd) and is sorted by seq at search time.
inline constexpr int64_t kFtsSlots = int64_t{1} << 24;
// The most matching rowids a query of several tokens gathers walking
// forward over the index before it walks backward instead (Db::search).
inline constexpr size_t kFtsFewMatches = 4096;
inline constexpr int64_t kFtsSeqMin = -(int64_t{1} << 37);
inline constexpr int64_t kFtsSeqEnd = int64_t{1} << 37;
inline constexpr int64_t kFtsOrderedBegin = int64_t{1} << 40;
inline constexpr int64_t kFtsOrderedEnd = kFtsOrderedBegin + (kFtsSeqEnd - kFtsSeqMin) * kFtsSlots;
// The first rowid of the band of `seq`; absent outside the ordered range.
std::optional<int64_t> fts_rowid_base(int64_t seq);

// Stands every CJK ideograph (U+3400-4DBF, U+4E00-9FFF, U+F900-FAFF) alone
// between single spaces and folds every white-space run into one U+0020; no
// leading or trailing space.
std::string cjk_space(std::string_view text);

// The FTS5 match expression of a user query: every token a quoted phrase,
// joined by " AND ". Absent when the query holds no token. No query can
// reach FTS5 as syntax.
std::optional<std::string> build_fts_match_query(std::string_view query);

// A double quote, the token with its double quotes doubled, a double quote.
std::string fts_quote_phrase(std::string_view token);

// True when the query, trimmed of white space, is exactly one CJK ideograph.
bool is_single_cjk_query(std::string_view query);

// Unicode White_Space.
bool is_white_space(char32_t c);
// Trims Unicode White_Space at both ends.
std::string_view trim_white_space(std::string_view s);

}  // namespace bv::db::schema
