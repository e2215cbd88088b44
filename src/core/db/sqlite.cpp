/*
 * Wraps SQLite handles and statements so that failures come back as Error values and reads are
 * type-checked. A Connection owns its handle and, once asked, a cache of idle statements;
 * Stmt::cached takes one out and the Stmt destructor puts it back, so the Connection has to
 * outlive its statements. Failing calls go through sqlite_error, which recognises damage by result
 * code and trips the latch stored on the handle as client data. Closing later reads that latch, so
 * it must happen while the handle is still open.
 */
#include "core/db/sqlite.h"

#include <sqlite3.h>

#include <limits>

#include "core/db/damage.h"

namespace bv::db {

namespace {

// Client data names on a store connection.
constexpr const char* kKeyedData = "bv.keyed";
constexpr const char* kLatchData = "bv.damage";

// The pointer is borrowed: the shared_ptr held in the handle's client data keeps the latch alive
// until the connection closes.
DamageLatch* latch_of(sqlite3* h) {
  auto* held = static_cast<std::shared_ptr<DamageLatch>*>(sqlite3_get_clientdata(h, kLatchData));
  return held ? held->get() : nullptr;
}

// SQLCipher keeps the error of a page that failed to decrypt or
// authenticate on the connection's codec and reports it as "0" from
// PRAGMA cipher_status (which reads no page). Asked only of a keyed
// connection: an unkeyed one always answers "0".
bool page_failed_authentication(sqlite3* h) {
  if (!h || !sqlite3_get_clientdata(h, kKeyedData)) return false;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(h, "PRAGMA cipher_status", -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return false;
  }
  bool failed = false;
  if (sqlite3_step(s) == SQLITE_ROW) {
    const auto* t = sqlite3_column_text(s, 0);
    // Only the exact text "0" counts as a failure; NULL, another value or no row reads as no
    // failure.
    failed = t && t[0] == '0' && t[1] == 0;
  }
  sqlite3_finalize(s);
  return failed;
}

}  // namespace

// The low byte of an extended code is its primary code, so kPageAuthFailedCode, 11 | (64 << 8) =
// 16395, masks to 11 (SQLITE_CORRUPT) and counts as damage.
bool is_damage_code(int code) {
  switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return true;
    default: return false;
  }
}

Error sqlite_error(sqlite3* h, int rc) {
  std::string text = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
  Error e(std::move(text), rc);
  // A failed page read leaves the pager with SQLITE_NOMEM, SQLITE_ERROR or an
  // I/O code; only these can hide a page that failed authentication.
  switch (rc & 0xff) {
    case SQLITE_NOMEM:
    case SQLITE_ERROR:
    case SQLITE_IOERR:
      if (page_failed_authentication(h)) e = Error(kPageAuthFailedText, kPageAuthFailedCode);
      break;
    default: break;
  }
  if (!is_damage_code(e.code())) return e;
  e = std::move(e).context(kDamagedText);
  if (DamageLatch* latch = h ? latch_of(h) : nullptr) latch->trip(e);
  return e;
}

bool is_damaged_error(const Error& e) { return is_damage_code(e.code()); }

void Connection::mark_keyed() {
  // The value 1 is a non-null flag that is never dereferenced, so it needs no destructor.
  if (h_) sqlite3_set_clientdata(h_, kKeyedData, reinterpret_cast<void*>(1), nullptr);
}

void Connection::watch_damage(std::shared_ptr<DamageLatch> latch) {
  if (!h_) return;
  // The client data owns a heap copy of the shared_ptr; SQLite calls the deleter when the
  // connection closes or the name is set again.
  sqlite3_set_clientdata(h_, kLatchData, new std::shared_ptr<DamageLatch>(std::move(latch)),
                         [](void* p) { delete static_cast<std::shared_ptr<DamageLatch>*>(p); });
}

std::optional<Error> Connection::damage() const {
  DamageLatch* latch = h_ ? latch_of(h_) : nullptr;
  return latch ? latch->damage() : std::nullopt;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (cache_) {
    // Idle statements are finalized before the handle closes, since sqlite3_close_v2 puts off the
    // real close while any statement remains.
    for (auto& [sql, s] : cache_->idle) sqlite3_finalize(s);
    cache_.reset();
  }
  // SQLite normally checkpoints when the last connection to a WAL database closes; after damage
  // this keeps the log from being copied into the database file.
  if (h_ && damage()) sqlite3_db_config(h_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, static_cast<int*>(nullptr));
  if (h_) sqlite3_close_v2(h_);
  h_ = nullptr;
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    h_ = o.h_;
    // Only the unique_ptr moves, so the StmtCache keeps its address and the home_ pointers of live
    // statements stay valid.
    cache_ = std::move(o.cache_);
    o.h_ = nullptr;
  }
  return *this;
}

StmtCache& Connection::stmt_cache() {
  if (!cache_) cache_ = std::make_unique<StmtCache>();
  return *cache_;
}

Error Connection::last_error() const {
  if (!h_) return Error("no database connection");
  return sqlite_error(h_, sqlite3_extended_errcode(h_));
}

Status Connection::exec(const std::string& sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(h_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // The message is dropped because sqlite_error reads the text from the connection itself.
    sqlite3_free(msg);
    return sqlite_error(h_, rc);
  }
  return {};
}

int64_t Connection::changes() const { return sqlite3_changes64(h_); }
int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(h_); }
bool Connection::in_transaction() const { return h_ && sqlite3_get_autocommit(h_) == 0; }

Result<ReadSnapshot> ReadSnapshot::begin(Connection& c) {
  if (c.in_transaction()) return Error("a read snapshot inside a transaction");
  // A plain BEGIN is deferred: the snapshot is fixed by the first read after it, not here.
  auto st = Stmt::cached(c, "BEGIN");
  if (!st) return std::move(st).error();
  if (auto s = st->run(); !s) return std::move(s).error();
  return ReadSnapshot(&c);
}

ReadSnapshot::~ReadSnapshot() {
  // A failed read may already have ended the transaction.
  if (!c_ || !c_->in_transaction()) return;
  // If COMMIT cannot be prepared or run, the ROLLBACK below ends the transaction, so the
  // connection is not left holding its read lock.
  if (auto st = Stmt::cached(*c_, "COMMIT"); st && st->run()) return;
  (void)c_->exec("ROLLBACK");
}

bool is_constraint_error(const Connection& c) {
  return c.get() && (sqlite3_errcode(c.get()) & 0xff) == SQLITE_CONSTRAINT;
}

Result<Connection> open_connection(const std::filesystem::path& path) {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &h, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails; the message has to be read from it
    // before it is closed.
    Error e = sqlite_error(h, rc);
    if (h) sqlite3_close_v2(h);
    return std::move(e).context("open " + path.string());
  }
  // From here on calls return extended codes, so callers must mask with 0xff to compare primary
  // ones.
  sqlite3_extended_result_codes(h, 1);
  return Connection(h);
}

Stmt::~Stmt() {
  if (!s_) return;
  if (home_ && home_->idle.size() < kStmtCacheSize) {
    // Resetting ends the statement's read, and clearing the bindings keeps old values from
    // reaching the next user.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    // The emplace fails when an idle statement with the same SQL is already there, as when two
    // were in use at once; this one is then finalized.
    if (home_->idle.emplace(std::move(key_), s_).second) return;
  }
  sqlite3_finalize(s_);
}

Result<Stmt> Stmt::prepare(Connection& c, std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(c.get(), sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) return sqlite_error(c.get(), rc);
  return Stmt(s, c.get());
}

Result<Stmt> Stmt::cached(Connection& c, std::string_view sql) {
  StmtCache& cache = c.stmt_cache();
  std::string key(sql);
  if (auto it = cache.idle.find(key); it != cache.idle.end()) {
    sqlite3_stmt* s = it->second;
    // The entry leaves the cache while in use, so a nested call with the same SQL prepares a
    // second statement instead of sharing a cursor.
    cache.idle.erase(it);
    return Stmt(s, c.get(), &cache, std::move(key));
  }
  sqlite3_stmt* s = nullptr;
  int rc =
      sqlite3_prepare_v3(c.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) return sqlite_error(c.get(), rc);
  return Stmt(s, c.get(), &cache, std::move(key));
}

Stmt& Stmt::bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go away before
  // step().
  int rc = sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  // The first failure is kept, so a chain of binds reports its earliest cause.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = Error(sqlite3_errmsg(db_));
  return *this;
}

Stmt& Stmt::bind(int i, int64_t v) {
  int rc = sqlite3_bind_int64(s_, i, v);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = Error(sqlite3_errmsg(db_));
  return *this;
}

Stmt& Stmt::bind_null(int i) {
  int rc = sqlite3_bind_null(s_, i);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = Error(sqlite3_errmsg(db_));
  return *this;
}

Result<bool> Stmt::step() {
  // A failed bind stops the statement before it runs with a parameter missing; the error stays
  // until reset().
  if (bind_error_) return *bind_error_;
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlite_error(db_, rc);
}

// Rows are discarded, so it can also finish a statement after a first step() has read a RETURNING
// row.
Status Stmt::run() {
  while (true) {
    auto r = step();
    if (!r) return std::move(r).error();
    if (!*r) return {};
  }
}

// Every parameter is NULL again afterwards and must be bound anew.
void Stmt::reset() {
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
  bind_error_.reset();
}

bool Stmt::is_null(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }

Error Stmt::type_error(int col, const char* wanted) const {
  static const char* names[] = {"?", "Integer", "Real", "Text", "Blob", "Null"};
  int t = sqlite3_column_type(s_, col);
  const char* name = sqlite3_column_name(s_, col);
  // SQLite's type codes run from 1 to 5 and index the table directly: 5 gives "Null", and a code
  // outside the range falls back to "?".
  return Error(std::string("Invalid column type ") + names[(t >= 1 && t <= 5) ? t : 0] +
               " at index: " + std::to_string(col) + ", name: " + (name ? name : "") + " (expected " + wanted + ")");
}

Result<std::string> Stmt::text(int col) const {
  // The type is checked before the read because sqlite3_column_text would silently convert a
  // number to text.
  if (sqlite3_column_type(s_, col) != SQLITE_TEXT) return type_error(col, "Text");
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  // The length comes from SQLite, so text with embedded NUL bytes is kept whole.
  return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s_, col)));
}

Result<int64_t> Stmt::i64(int col) const {
  if (sqlite3_column_type(s_, col) != SQLITE_INTEGER) return type_error(col, "Integer");
  return static_cast<int64_t>(sqlite3_column_int64(s_, col));
}

Result<int32_t> Stmt::i32(int col) const {
  auto v = i64(col);
  if (!v) return std::move(v).error();
  // Out-of-range values are refused rather than truncated: 2147483647 passes, 2147483648 is an
  // error.
  if (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
    return Error("Integer " + std::to_string(*v) + " out of range at index " + std::to_string(col));
  return static_cast<int32_t>(*v);
}

Result<std::optional<std::string>> Stmt::opt_text(int col) const {
  // NULL is tested first, because text() reports it as a type error; a non-NULL value of the wrong
  // type still fails.
  if (is_null(col)) return std::optional<std::string>();
  auto v = text(col);
  if (!v) return std::move(v).error();
  return std::optional<std::string>(std::move(*v));
}

Result<std::optional<int64_t>> Stmt::opt_i64(int col) const {
  if (is_null(col)) return std::optional<int64_t>();
  auto v = i64(col);
  if (!v) return std::move(v).error();
  return std::optional<int64_t>(*v);
}

}  // namespace bv::db
