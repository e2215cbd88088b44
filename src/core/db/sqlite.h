// A thin layer over the SQLite C API for the store: an owned connection, a
// prepared statement with typed binding and strictly typed column reads.
// A connection keeps the statements prepared through Stmt::cached for reuse
// (at most kStmtCacheSize idle ones, finalized before the connection
// closes); a statement handed back is reset with its bindings cleared, so an
// idle one holds no read snapshot.
// Database failures become bv::Error with SQLite's own message text and its
// extended result code (Error::code). The store decides by the code: a
// damaged or unreadable database file (SQLITE_CORRUPT*, SQLITE_NOTADB, or a
// page that fails SQLCipher's authentication, told apart from a real
// SQLITE_NOMEM by SQLCipher's own status of the connection) is reported
// everywhere as kDamagedText over the cause, and trips the connection's
// damage latch (damage.h) when it has one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace bv::db {

// The log target of every line the store writes.
inline constexpr const char* kStoreTarget = "brivane_windows::core::db";

// The one text of a store file that is damaged or cannot be read.
inline constexpr const char* kDamagedText = "the message store is damaged or cannot be read";

// The code of a page that failed SQLCipher's authentication: SQLITE_CORRUPT
// (11) with an extended code of the store's own, since SQLCipher reports it
// as SQLITE_NOMEM or SQLITE_ERROR depending on the path.
inline constexpr int kPageAuthFailedCode = 11 | (64 << 8);
inline constexpr const char* kPageAuthFailedText = "a page of the file failed authentication";

class DamageLatch;

// The error of a failed call that returned `rc` on connection `h`.
Error sqlite_error(sqlite3* h, int rc);
// True for the code of a damaged or unreadable store file.
bool is_damage_code(int code);
// True when `e` is the error of a damaged or unreadable store.
bool is_damaged_error(const Error& e);

// The open flags of every store connection: READ_WRITE | CREATE | URI |
// NO_MUTEX (0x8046). Each connection is used by one thread at a time.
inline constexpr int kOpenFlags = 0x8046;

// The idle statements of one connection, by their SQL text.
inline constexpr size_t kStmtCacheSize = 32;
struct StmtCache {
  std::unordered_map<std::string, sqlite3_stmt*> idle;
};

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* handle) : h_(handle) {}
  ~Connection();
  Connection(Connection&& o) noexcept : h_(o.h_), cache_(std::move(o.cache_)) { o.h_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

  // Runs one or more statements; results are discarded.
  Status exec(const std::string& sql);
  // The connection's last error as an Error.
  Error last_error() const;
  int64_t changes() const;
  int64_t last_insert_rowid() const;
  bool in_transaction() const;
  // The connection's statement cache (made on first use).
  StmtCache& stmt_cache();
  // Marks the connection keyed: from now on a failure is checked against
  // SQLCipher's status of the connection (a page that failed authentication).
  void mark_keyed();
  // Reports every damage seen on this connection to `latch`; once the latch
  // holds damage, closing the connection does not checkpoint the log.
  void watch_damage(std::shared_ptr<DamageLatch> latch);
  // The damage kept by the latch this connection reports to, if any.
  std::optional<Error> damage() const;

 private:
  void close();
  sqlite3* h_ = nullptr;
  std::unique_ptr<StmtCache> cache_;
};

// Opens `path` with kOpenFlags. Error: "open <path>" over SQLite's message.
Result<Connection> open_connection(const std::filesystem::path& path);

class Stmt {
 public:
  ~Stmt();
  Stmt(Stmt&& o) noexcept
      : s_(o.s_), db_(o.db_), home_(o.home_), key_(std::move(o.key_)), bind_error_(std::move(o.bind_error_)) {
    o.s_ = nullptr;
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  static Result<Stmt> prepare(Connection& c, std::string_view sql);
  // The connection's idle statement of `sql`, or a newly prepared one; it
  // goes back to the connection's cache on destruction. The statement must
  // not outlive the connection.
  static Result<Stmt> cached(Connection& c, std::string_view sql);

  // Binding (1-based). Failures are kept and reported by step().
  Stmt& bind(int i, std::string_view v);
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, int64_t v);
  Stmt& bind(int i, int32_t v) { return bind(i, static_cast<int64_t>(v)); }
  Stmt& bind_null(int i);
  template <class T>
  Stmt& bind(int i, const std::optional<T>& v) {
    return v ? bind(i, *v) : bind_null(i);
  }

  // One step: true when a row is ready, false when done.
  Result<bool> step();
  // Steps to the end (statements without rows).
  Status run();
  void reset();

  // Typed reads of the current row. Wrong type or NULL in a required column
  // is an error; the optional forms take NULL as absent.
  Result<std::string> text(int col) const;
  Result<int64_t> i64(int col) const;
  Result<int32_t> i32(int col) const;
  Result<std::optional<std::string>> opt_text(int col) const;
  Result<std::optional<int64_t>> opt_i64(int col) const;
  bool is_null(int col) const;

 private:
  Stmt(sqlite3_stmt* s, sqlite3* db, StmtCache* home = nullptr, std::string key = {})
      : s_(s), db_(db), home_(home), key_(std::move(key)) {}
  Error type_error(int col, const char* wanted) const;
  sqlite3_stmt* s_ = nullptr;
  sqlite3* db_ = nullptr;
  StmtCache* home_ = nullptr;  // the cache it returns to, if any
  std::string key_;
  std::optional<Error> bind_error_;
};

// One read snapshot over several statements on a connection outside any
// transaction. A statement run on its own takes and releases the log's read
// lock and checks its page cache against the log each time (several
// microseconds on a keyed store); the statements run while a snapshot lives
// share one read transaction and see the same rows. The transaction ends
// when the snapshot is destroyed, which must come after every statement
// stepped within it has been reset or destroyed, and before the connection
// goes back to its pool. One thread, like the connection.
class ReadSnapshot {
 public:
  // Error: the connection is inside a transaction already, or BEGIN failed.
  static Result<ReadSnapshot> begin(Connection& c);
  ~ReadSnapshot();
  ReadSnapshot(ReadSnapshot&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(ReadSnapshot&&) = delete;

 private:
  explicit ReadSnapshot(Connection* c) : c_(c) {}
  Connection* c_ = nullptr;
};

// True when `error` came from a constraint violation (SQLITE_CONSTRAINT).
bool is_constraint_error(const Connection& c);

}  // namespace bv::db
