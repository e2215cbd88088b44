/*
 * Opens the encrypted store and sends every change through one queue to a writer thread, while a
 * pool opens separate connections for reading. Db::open prepares key, file, settings and schema in
 * that order before it starts the writer and builds the pool. Each write method packs its
 * arguments and a reply into an operation, queues it and blocks until the writer answers. A damage
 * latch shared by the writer, the readers and the request path makes later writes fail at once.
 * Shutdown closes the queue, joins the writer and then drops the pool.
 */
#include "core/db/db.h"

#include <sodium.h>

#include <chrono>
#include <ctime>
#include <system_error>

#include "core/db/crypto.h"
#include "core/db/damage.h"
#include "core/db/schema.h"
#include "core/log/log.h"
#include "core/text/text.h"

namespace bv::db {

// Returns false once the queue is closed; the operation is then discarded and will not run.
bool WriteQueue::push(WriteOp op) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    ops_.push_back(std::move(op));
  }
  // Notified after the lock is released, so the woken thread need not wait for it.
  cv_.notify_one();
  return true;
}

// Closing does not drop work: operations already queued are still handed out in order, and the
// empty result comes only when the queue is both closed and drained.
std::optional<WriteOp> WriteQueue::pop() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !ops_.empty(); });
  if (ops_.empty()) return std::nullopt;
  WriteOp op = std::move(ops_.front());
  ops_.pop_front();
  return op;
}

// Wakes a consumer waiting on an empty queue, which would otherwise sleep on and block the join at
// shutdown. Calling it again does no harm.
void WriteQueue::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

// The key must be set before anything reads the database. The x'...' form with 64 hex digits is
// SQLCipher's raw key, used without deriving it from a passphrase.
Status apply_pragmas(Connection& conn, const std::string& key_hex) {
  std::string key_sql = "PRAGMA key = \"x'" + key_hex + "'\";";
  Status keyed = conn.exec(key_sql);
  // Wiped before the status is tested, so the statement text with the key is cleared on failure
  // too.
  sodium_memzero(key_sql.data(), key_sql.size());
  if (!keyed) return keyed;
  conn.mark_keyed();
  return apply_connection_settings(conn);
}

// The cache size has to come last, because the common settings put the writer's 65536 KiB in place
// first. A negative value counts KiB, a positive one pages.
Status apply_read_pragmas(Connection& conn, const std::string& key_hex) {
  if (auto s = apply_pragmas(conn, key_hex); !s) return s;
  return conn.exec("PRAGMA cache_size = -" + std::to_string(kReadCacheKiB) + ";");
}

// cipher_compatibility must come after the key and before the first page is read, which switching
// the journal mode does. With WAL, synchronous NORMAL can lose the latest commits on a power cut
// but keeps the file consistent. busy_timeout is in milliseconds, so a locked database is retried
// for up to five seconds.
Status apply_connection_settings(Connection& conn) {
  return conn.exec(
      "PRAGMA cipher_compatibility = 4;"
      "PRAGMA journal_mode = WAL;"
      "PRAGMA synchronous = NORMAL;"
      "PRAGMA foreign_keys = ON;"
      "PRAGMA busy_timeout = 5000;"
      "PRAGMA temp_store = MEMORY;"
      "PRAGMA cache_size = -65536;"
      "PRAGMA wal_autocheckpoint = 1000;");
}

Status fs_create_dir(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return Error(ec.message()).context("create_dir " + path.string());
  return {};
}

// The whole text must be one decimal number with an optional sign: "+7" gives 7, while "", "-", "
// 7" and "7x" give nothing.
std::optional<int64_t> parse_i64_strict(std::string_view t) {
  size_t i = 0;
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    i = 1;
  }
  if (i == t.size()) return std::nullopt;
  // Accumulate negatively so that INT64_MIN parses.
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Tests for overflow before it can happen. With v at -922337203685477580, a digit 8 gives
    // exactly INT64_MIN and passes; for 9 the bound is -922337203685477579, so the number is
    // refused.
    if (v < (INT64_MIN + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    // "9223372036854775808" without a minus sign arrives here as INT64_MIN, whose positive
    // counterpart does not fit.
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

namespace {
// Moves an unreadable store file (and the log and shared-memory files beside
// it) aside under "<name>.damaged-<UTC time>", so that a new store never
// takes its place. Logs one ERROR line naming both files.
Status move_store_aside(const std::filesystem::path& file, std::string_view why) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  std::filesystem::path aside = file.string() + ".damaged-" + stamp;
  std::error_code ec;
  // rename would replace an existing target, so a second move within the same second takes "-2"
  // after the stamp, the next "-3".
  for (int n = 2; std::filesystem::symlink_status(aside, ec).type() != std::filesystem::file_type::not_found; ++n)
    aside = file.string() + ".damaged-" + stamp + "-" + std::to_string(n);
  std::filesystem::rename(file, aside, ec);
  if (ec) return Error(ec.message()).context("move aside " + file.string());
  for (const char* side : {"-wal", "-shm"}) {
    const std::filesystem::path from = file.string() + side;
    if (std::filesystem::symlink_status(from, ec).type() == std::filesystem::file_type::not_found) continue;
    // The side files take the new main name plus their suffix, since SQLite finds them by that
    // name; the set stays together.
    std::filesystem::rename(from, aside.string() + side, ec);
    if (ec) return Error(ec.message()).context("move aside " + from.string());
  }
  log::error(kStoreTarget, "message store unreadable (" + std::string(why) + "): " + file.string() +
                               " moved aside to " + aside.string() + ", a new store is created");
  return {};
}
}  // namespace

// The order of steps matters: the damage mark is checked before the file is opened, and the schema
// is migrated before any reader exists. On a failure after the Db object is made, its destructor
// ends what was already started.
Result<std::shared_ptr<Db>> Db::open(const std::filesystem::path& dir, const std::shared_ptr<KeyVault>& vault,
                                     DbOptions options) {
  if (!options.clock) options.clock = system_clock();
  if (auto s = db::fs_create_dir(dir); !s) return std::move(s).error();
  if (!vault) return Error("no key vault");
  const std::filesystem::path file = dir / "bv.db";
  // A file found damaged by an earlier run is refused before it is touched.
  if (auto damage = db::check_damage_mark(file)) return *std::move(damage);
  std::error_code ec;
  // Must be asked before the key is loaded, because loading creates the file when it is missing.
  // On a first start it is false, and an empty database file is then simply used as a new one.
  const bool had_key = std::filesystem::exists(dir / "key.bin", ec);
  auto key = crypto::load_or_create_key(dir / "key.bin", *vault, options.entropy);
  if (!key) return std::move(key).error();
  // The hex form lives on in the pool's opener; the raw bytes go now.
  std::string key_hex = text::hex(key->data(), key->size());
  sodium_memzero(key->data(), key->size());

  // SQLite takes an empty file for a new database. Beside a key that already
  // existed it is a store that lost its contents: keep it, start afresh.
  if (had_key && std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) == 0 && !ec)
    if (auto s = move_store_aside(file, "empty file beside an existing key"); !s) return std::move(s).error();
  auto conn = db::open_connection(file);
  if (!conn) return std::move(conn).error();
  if (auto s = db::apply_pragmas(*conn, key_hex); !s) return std::move(s).error();
  // Keyed and readable from here on: damage seen by any connection now
  // stops the store for the run and marks the file for the next start.
  auto latch = std::make_shared<db::DamageLatch>(file);
  conn->watch_damage(latch);
  if (auto s = schema::migrate(*conn); !s) return std::move(s).error();

  std::shared_ptr<Db> db(new Db());
  db->latch_ = latch;
  db->tx_ = std::make_shared<db::WriteQueue>();
  try {
    // The connection moves into the thread, so no other code here can use it afterwards. The
    // thread holds its own reference to the queue and does not touch the Db object.
    db->writer_.emplace([c = std::move(*conn), q = db->tx_]() mutable { db::write_loop(std::move(c), q); });
  } catch (const std::system_error& e) {
    return Error(e.what()).context("spawn db writer");
  }

  db::ReadPoolSettings settings;
  settings.wait = options.timings.read_pool_wait;
  settings.max_lifetime = options.timings.connection_max_lifetime;
  settings.idle_timeout = options.timings.connection_idle_timeout;
  settings.maintenance_interval = options.timings.pool_maintenance_interval;
  // The pool may call this long after open has returned, so it holds its own copies of the path,
  // key text and latch. Readers report to the same latch as the writer, so damage found while
  // reading stops writes as well.
  auto opener = [file, key_hex, latch]() -> Result<db::Connection> {
    auto c = db::open_connection(file);
    if (!c) return c;
    c->watch_damage(latch);
    if (auto s = db::apply_read_pragmas(*c, key_hex); !s) return std::move(s).error();
    return c;
  };
  auto pool = db::ReadPool::build(std::move(opener), settings, options.clock);
  // Clears the local text only; the opener's copy is still needed for new connections.
  sodium_memzero(key_hex.data(), key_hex.size());
  if (!pool) return std::move(pool).error().context("build read pool");  // ~Db joins the writer
  db->pool_ = std::move(*pool);
  return db;
}

// Closing first lets the writer finish what is queued and then leave its loop; joining before the
// close could wait for ever. writer_ is empty when the thread could not be started.
Db::~Db() {
  if (tx_) tx_->close();
  if (writer_ && writer_->joinable()) writer_->join();
  writer_.reset();
  pool_.reset();
}

// Later requests find the queue closed and answer "db writer stopped". The joinable test lets the
// destructor run afterwards without joining twice.
void Db::stop_writer_for_testing() {
  tx_->close();
  if (writer_ && writer_->joinable()) writer_->join();
}

template <class T, class Op, class... Args>
Result<T> Db::request(Args&&... args) {
  // Damage already known is answered without queueing anything.
  if (auto damage = latch_->damage()) return *std::move(damage);
  db::Reply<T> reply;
  auto answer = reply.get_future();
  // The reply moves into the operation, which is why its future was taken beforehand. The writer
  // fulfils it from its own thread.
  if (!tx_->push(db::WriteOp(Op{std::forward<Args>(args)..., std::move(reply)}))) return Error("db writer stopped");
  try {
    // Blocks until the writer replies. If the operation is destroyed unanswered, the broken
    // promise throws here and becomes an ordinary error.
    return answer.get();
  } catch (const std::future_error&) {
    return Error("db writer dropped response");
  }
}

namespace {
// For operations whose success carries no information: the bool is dropped and only an error
// passes through.
Status to_status(Result<bool> r) {
  if (!r) return std::move(r).error();
  return {};
}
}  // namespace

Result<uint64_t> Db::upsert_messages(std::vector<MessageRow> rows) {
  return request<uint64_t, db::UpsertMessages>(std::move(rows));
}

// Takes its place in the same first-in, first-out queue, so it is answered only after the
// operations pushed before it have been taken out.
Status Db::flush() { return to_status(request<bool, db::Flush>()); }

Status Db::upsert_synced_until(const std::string& account_id, const std::string& conversation_id, int64_t seq) {
  return to_status(request<bool, db::UpsertSyncedUntil>(account_id, conversation_id, seq));
}

Status Db::mark_cloud_expired(const std::string& account_id, const std::string& conversation_id) {
  return to_status(request<bool, db::MarkCloudExpired>(account_id, conversation_id));
}

Status Db::meta_set(const std::string& key, const std::string& value) {
  return to_status(request<bool, db::MetaSet>(key, value));
}

// The cursor is an ordinary meta entry in decimal text: account "a1" with 42 is stored as
// "sync_cursor:a1" with the value "42".
Status Db::set_sync_cursor(const std::string& account_id, int64_t seq) {
  return meta_set("sync_cursor:" + account_id, std::to_string(seq));
}

Result<uint64_t> Db::reset_downloading_attachments() { return request<uint64_t, db::ResetDownloading>(); }

Result<uint64_t> Db::upsert_attachments(std::vector<AttachmentRow> rows) {
  return request<uint64_t, db::UpsertAttachments>(std::move(rows));
}

Status Db::update_attachment(const std::string& id, AttachmentPatch patch) {
  return to_status(request<bool, db::UpdateAttachment>(id, std::move(patch)));
}

Status Db::reclaim_attachment(const std::string& id) { return to_status(request<bool, db::ReclaimAttachment>(id)); }

Result<uint64_t> Db::clear_attachment_rows() { return request<uint64_t, db::ClearAttachmentRows>(); }

Status Db::clear_all_archive() { return to_status(request<bool, db::ClearAllArchive>()); }

// Passes the writer's bool on to the caller, where the Status methods discard it.
Result<bool> Db::try_claim_attachment(const std::string& id) { return request<bool, db::TryClaimAttachment>(id); }

}  // namespace bv::db
