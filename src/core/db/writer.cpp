// The writer thread: the only code that changes the database.
//
// Invariants: requests run one at a time in queue order; each gets exactly
// one reply; between requests the connection is in autocommit mode with
// synchronous = NORMAL (a failed batch is rolled back before the reply).
#include <pthread.h>

#include <algorithm>
#include <functional>

#include "core/db/attachments.h"
#include "core/db/db.h"
#include "core/db/schema.h"
#include "core/log/log.h"

namespace bv::db {
namespace {

// Ends the transaction of a failed request. The request's own error is the
// one answered; a rollback that fails as well is logged beside it.
void roll_back(Connection& c) {
  if (!c.in_transaction()) return;
  if (Status s = c.exec("ROLLBACK"); !s) log::error(kStoreTarget, "rollback failed: " + s.error().chain());
}

// A new row starts in the recent part of the conversation index
// (schema.h) and moves later with the others (move_parts).
constexpr const char* kInsertMessage =
    "INSERT INTO message (id, account_id, agent_id, conversation_id, thread_id, room_id, role, kind, "
    "content, extra_json, seq, created_at, state, origin, revoked, deleted_at, settled) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, 0)";
constexpr const char* kRecentToMiddle = "UPDATE message SET settled = 2 WHERE NOT settled";
constexpr const char* kMiddleToSettled = "UPDATE message SET settled = 1 WHERE settled = 2";
constexpr const char* kRecentToSettled = "UPDATE message SET settled = 1 WHERE NOT settled";
// The seq guard: a stored row changes only for an equal or higher seq, or
// while its stored seq is 0. account_id and conversation_id never change.
constexpr const char* kUpdateMessage =
    "UPDATE message SET content=?2, seq=?3, state=?4, revoked=?5, deleted_at=?6, "
    "extra_json=COALESCE(?7, extra_json), agent_id=?8, thread_id=?9, room_id=?10, role=?11, kind=?12, "
    "created_at=?13, origin=?14 WHERE id=?1 AND (?3 >= seq OR seq = 0) RETURNING rowid";
// A message's full-text row sits at a rowid that follows its seq
// (schema::fts_rowid_base), so replacing it is a rowid lookup. The
// message_id form serves rows placed otherwise.
constexpr const char* kOldSeq = "SELECT seq FROM message WHERE id = ?1";
constexpr const char* kFtsDeleteByRowid = "DELETE FROM message_fts WHERE rowid = ?1 AND message_id = ?2";
constexpr const char* kFtsDeleteById = "DELETE FROM message_fts WHERE message_id = ?1";
constexpr const char* kFtsInsertAt =
    "INSERT INTO message_fts(rowid, prepared, message_id, account_id) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* kFtsHighestIn =
    "SELECT rowid FROM message_fts WHERE rowid >= ?1 AND rowid < ?2 ORDER BY rowid DESC LIMIT 1";
constexpr const char* kFtsHighest = "SELECT rowid FROM message_fts ORDER BY rowid DESC LIMIT 1";

// The prepared statements of one message batch.
struct BatchStatements {
  Stmt insert, update, old_seq, fts_delete, fts_insert_at;
  std::optional<Stmt> fts_delete_by_id;
};

Result<BatchStatements> prepare_batch(Connection& c) {
  auto a = Stmt::prepare(c, kInsertMessage);
  if (!a) return std::move(a).error();
  auto b = Stmt::prepare(c, kUpdateMessage);
  if (!b) return std::move(b).error();
  auto o = Stmt::prepare(c, kOldSeq);
  if (!o) return std::move(o).error();
  auto d = Stmt::prepare(c, kFtsDeleteByRowid);
  if (!d) return std::move(d).error();
  auto e = Stmt::prepare(c, kFtsInsertAt);
  if (!e) return std::move(e).error();
  return BatchStatements{std::move(*a), std::move(*b), std::move(*o), std::move(*d), std::move(*e), {}};
}

// The highest full-text rowid in [from, to) (any, when `to` is absent).
Result<std::optional<int64_t>> highest_fts_rowid(Connection& c, int64_t from, std::optional<int64_t> to) {
  auto st = Stmt::prepare(c, to ? kFtsHighestIn : kFtsHighest);
  if (!st) return std::move(st).error();
  if (to) st->bind(1, from).bind(2, *to);
  auto row = st->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<int64_t>();
  auto v = st->i64(0);
  if (!v) return std::move(v).error();
  return std::optional<int64_t>(*v);
}

// The full-text rowid a message takes first: a slot in its seq's band, or
// the message's own rowid when its seq lies outside the ordered range.
int64_t preferred_fts_rowid(int64_t message_rowid, int64_t seq) {
  if (auto base = schema::fts_rowid_base(seq)) return *base + (message_rowid & (schema::kFtsSlots - 1));
  return message_rowid;
}

Status insert_fts_at(BatchStatements& st, int64_t rowid, const std::string& prepared, const MessageRow& row) {
  st.fts_insert_at.reset();
  st.fts_insert_at.bind(1, rowid).bind(2, prepared).bind(3, row.id).bind(4, row.account_id);
  return st.fts_insert_at.run();
}

Status write_fts_row(Connection& c, BatchStatements& st, int64_t message_rowid, const MessageRow& row) {
  const std::string prepared = schema::cjk_space(row.content);
  Status placed = insert_fts_at(st, preferred_fts_rowid(message_rowid, row.seq), prepared, row);
  if (placed || !is_constraint_error(c)) return placed;
  // Taken: the next free slot of the band, else a rowid above every other.
  if (auto base = schema::fts_rowid_base(row.seq)) {
    auto top = highest_fts_rowid(c, *base, *base + schema::kFtsSlots);
    if (!top) return std::move(top).error();
    const int64_t next = *top ? **top + 1 : *base;
    if (next < *base + schema::kFtsSlots) return insert_fts_at(st, next, prepared, row);
  }
  auto top = highest_fts_rowid(c, 0, std::nullopt);
  if (!top) return std::move(top).error();
  if (*top && **top == INT64_MAX) return Error("full-text rowids exhausted");
  return insert_fts_at(st, std::max(*top ? **top + 1 : 1, schema::kFtsOrderedEnd), prepared, row);
}

// Drops the full-text row of a message stored at `message_rowid` with `seq`.
Status drop_fts_row(Connection& c, BatchStatements& st, int64_t message_rowid, int64_t seq, const std::string& id) {
  for (int64_t rowid : {preferred_fts_rowid(message_rowid, seq), message_rowid}) {
    st.fts_delete.reset();
    st.fts_delete.bind(1, rowid).bind(2, id);
    if (auto s = st.fts_delete.run(); !s) return s;
    if (c.changes() > 0) return {};
  }
  if (!st.fts_delete_by_id) {
    auto s = Stmt::prepare(c, kFtsDeleteById);
    if (!s) return std::move(s).error();
    st.fts_delete_by_id.emplace(std::move(*s));
  }
  st.fts_delete_by_id->reset();
  st.fts_delete_by_id->bind(1, id);
  return st.fts_delete_by_id->run();
}

// Moves rows between the parts of the conversation index once the new rowids
// [first, last] pass a multiple of kSettleEvery (recent rows to the middle)
// or of kMiddleEvery (recent and middle rows to the settled part).
Status move_parts(Connection& c, int64_t first, int64_t last) {
  auto passes = [&](int64_t every) { return first > 0 && (first - 1) / every != last / every; };
  if (passes(kMiddleEvery)) {
    if (auto s = c.exec(kMiddleToSettled); !s) return s;
    return c.exec(kRecentToSettled);
  }
  if (passes(kSettleEvery)) return c.exec(kRecentToMiddle);
  return {};
}

// Steps 3-6 of a batch, inside the open transaction.
Result<uint64_t> write_batch(Connection& c, const std::vector<MessageRow>& rows) {
  auto prepared = prepare_batch(c);
  if (!prepared) return std::move(prepared).error();
  BatchStatements& st = *prepared;
  uint64_t count = 0;
  std::optional<int64_t> first_new, last_new;  // rowids of the inserted rows
  for (const auto& r : rows) {
    st.insert.reset();
    st.insert.bind(1, r.id).bind(2, r.account_id).bind(3, r.agent_id).bind(4, r.conversation_id);
    st.insert.bind(5, r.thread_id).bind(6, r.room_id).bind(7, r.role).bind(8, r.kind);
    st.insert.bind(9, r.content).bind(10, r.extra_json).bind(11, r.seq).bind(12, r.created_at);
    st.insert.bind(13, r.state).bind(14, r.origin).bind(15, r.revoked).bind(16, r.deleted_at);
    Status inserted = st.insert.run();
    if (inserted) {
      const int64_t rowid = c.last_insert_rowid();
      if (!first_new) first_new = rowid;
      last_new = rowid;
      if (auto s = write_fts_row(c, st, rowid, r); !s) return std::move(s).error();
      ++count;
      continue;
    }
    if (!is_constraint_error(c)) return std::move(inserted).error();
    st.insert.reset();
    st.old_seq.reset();
    st.old_seq.bind(1, r.id);
    auto found = st.old_seq.step();
    if (!found) return std::move(found).error();
    if (!*found) continue;  // another constraint refused the insert: nothing to update
    auto old_seq = st.old_seq.i64(0);
    if (!old_seq) return std::move(old_seq).error();
    st.old_seq.reset();
    st.update.reset();
    st.update.bind(1, r.id).bind(2, r.content).bind(3, r.seq).bind(4, r.state).bind(5, r.revoked);
    st.update.bind(6, r.deleted_at).bind(7, r.extra_json).bind(8, r.agent_id).bind(9, r.thread_id);
    st.update.bind(10, r.room_id).bind(11, r.role).bind(12, r.kind).bind(13, r.created_at);
    st.update.bind(14, r.origin);
    auto changed = st.update.step();
    if (!changed) return std::move(changed).error();
    if (!*changed) continue;  // the seq guard kept the stored row
    auto rowid = st.update.i64(0);
    if (!rowid) return std::move(rowid).error();
    if (auto s = st.update.run(); !s) return std::move(s).error();
    if (auto s = drop_fts_row(c, st, *rowid, *old_seq, r.id); !s) return std::move(s).error();
    if (auto s = write_fts_row(c, st, *rowid, r); !s) return std::move(s).error();
    ++count;
  }
  std::vector<AttachmentRow> attachments;
  for (const auto& r : rows) {
    auto found = attachments_from_message(r);
    attachments.insert(attachments.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  if (!attachments.empty()) {
    auto n = upsert_attachments_conn(c, attachments);
    if (!n) return std::move(n).error();
  }
  if (first_new) {
    if (auto s = move_parts(c, *first_new, *last_new); !s) return std::move(s).error();
  }
  return count;
}

}  // namespace

// A batch keeps synchronous = NORMAL throughout: with OFF a checkpoint run
// inside it would write the database file unsynced.
Result<uint64_t> upsert_messages_conn(Connection& c, const std::vector<MessageRow>& rows) {
  if (rows.empty()) return uint64_t{0};
  auto rollback = [&] { roll_back(c); };
  if (auto s = c.exec("BEGIN IMMEDIATE"); !s) {
    rollback();
    return std::move(s).error();
  }
  auto count = write_batch(c, rows);  // statements are finished on return
  if (!count) {
    rollback();
    return count;
  }
  if (auto s = c.exec("COMMIT"); !s) {
    rollback();
    return std::move(s).error();
  }
  return count;
}

namespace {

// A checkpoint that could not copy the whole log is a failure: the caller
// relies on the database file being complete.
Result<bool> flush(Connection& c) {
  auto st = Stmt::prepare(c, "PRAGMA wal_checkpoint(TRUNCATE)");
  if (!st) return std::move(st).error();
  auto row = st->step();
  if (!row) return std::move(row).error();
  if (*row) {
    auto busy = st->i64(0);
    if (!busy) return std::move(busy).error();
    if (*busy != 0) return Error("wal checkpoint did not complete");
  }
  return true;
}

Status run_bound(Connection& c, const char* sql, const std::function<void(Stmt&)>& bind) {
  auto st = Stmt::prepare(c, sql);
  if (!st) return std::move(st).error();
  bind(*st);
  return st->run();
}

Result<bool> done(Status s) {
  if (!s) return std::move(s).error();
  return true;
}

Result<uint64_t> changed(Connection& c, Status s) {
  if (!s) return std::move(s).error();
  return static_cast<uint64_t>(c.changes());
}

Result<bool> upsert_synced_until(Connection& c, const UpsertSyncedUntil& op) {
  return done(run_bound(c,
                        "INSERT INTO conversation_state (account_id, conversation_id, synced_until_seq) "
                        "VALUES (?1, ?2, ?3) ON CONFLICT(account_id, conversation_id) DO UPDATE SET "
                        "synced_until_seq = MAX(conversation_state.synced_until_seq, "
                        "excluded.synced_until_seq)",
                        [&](Stmt& s) { s.bind(1, op.account_id).bind(2, op.conversation_id).bind(3, op.seq); }));
}

Result<bool> mark_cloud_expired(Connection& c, const MarkCloudExpired& op) {
  std::optional<int64_t> cursor;
  if (auto st = Stmt::prepare(c, "SELECT v FROM meta WHERE k = ?1")) {
    st->bind(1, "sync_cursor:" + op.account_id);
    if (auto row = st->step(); row && *row)
      if (auto v = st->text(0)) cursor = parse_i64_strict(*v);
  }
  if (!cursor) {
    cursor = 0;
    if (auto st = Stmt::prepare(c, "SELECT COALESCE(MAX(seq), 0) FROM message WHERE account_id = ?1")) {
      st->bind(1, op.account_id);
      if (auto row = st->step(); row && *row)
        if (auto v = st->i64(0)) cursor = *v;
    }
  }
  return done(
      run_bound(c,
                "INSERT INTO conversation_state (account_id, conversation_id, synced_until_seq, cloud_expired) "
                "VALUES (?1, ?2, ?3, 1) ON CONFLICT(account_id, conversation_id) DO UPDATE SET cloud_expired = 1, "
                "synced_until_seq = MAX(conversation_state.synced_until_seq, excluded.synced_until_seq)",
                [&](Stmt& s) { s.bind(1, op.account_id).bind(2, op.conversation_id).bind(3, *cursor); }));
}

Result<bool> update_attachment(Connection& c, const UpdateAttachment& op) {
  const AttachmentPatch& p = op.patch;
  auto set = [&](const char* sql, auto value) {
    return run_bound(c, sql, [&](Stmt& s) { s.bind(1, value).bind(2, op.id); });
  };
  Status s;
  if (p.state && !(s = set("UPDATE attachment SET state = ?1 WHERE id = ?2", *p.state))) return done(s);
  if (p.done && !(s = set("UPDATE attachment SET done = ?1 WHERE id = ?2", *p.done))) return done(s);
  if (p.size && !(s = set("UPDATE attachment SET size = ?1 WHERE id = ?2", *p.size))) return done(s);
  if (p.url && !(s = set("UPDATE attachment SET url = ?1 WHERE id = ?2", *p.url))) return done(s);
  if (p.etag && !(s = set("UPDATE attachment SET etag = ?1 WHERE id = ?2", *p.etag))) return done(s);
  if (p.clear_local_path) {
    s = run_bound(c, "UPDATE attachment SET local_path = NULL WHERE id = ?1", [&](Stmt& st) { st.bind(1, op.id); });
    if (!s) return done(s);
  } else if (p.local_path && !(s = set("UPDATE attachment SET local_path = ?1 WHERE id = ?2", *p.local_path))) {
    return done(s);
  }
  if (p.retry && !(s = set("UPDATE attachment SET retry = ?1 WHERE id = ?2", *p.retry))) return done(s);
  if (p.downloaded_at && !(s = set("UPDATE attachment SET downloaded_at = ?1 WHERE id = ?2", *p.downloaded_at)))
    return done(s);
  if (p.pinned && !(s = set("UPDATE attachment SET pinned = ?1 WHERE id = ?2", *p.pinned))) return done(s);
  return true;
}

Result<bool> clear_all_archive(Connection& c) {
  Status s = c.exec(
      "BEGIN IMMEDIATE;"
      "DELETE FROM message_fts;"
      "DELETE FROM message;"
      "DELETE FROM attachment;"
      "DELETE FROM conversation_state;"
      "COMMIT;");
  if (!s) {
    roll_back(c);
    return std::move(s).error();
  }
  return true;
}

template <class T>
void answer(Reply<T>& reply, Result<T> result) {
  reply.set_value(std::move(result));  // nobody waiting: dropped with the promise
}

void execute(Connection& c, WriteOp& op) {
  std::visit(
      [&](auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, UpsertMessages>) {
          answer(o.reply, upsert_messages_conn(c, o.rows));
        } else if constexpr (std::is_same_v<O, Flush>) {
          answer(o.reply, flush(c));
        } else if constexpr (std::is_same_v<O, UpsertSyncedUntil>) {
          answer(o.reply, upsert_synced_until(c, o));
        } else if constexpr (std::is_same_v<O, MarkCloudExpired>) {
          answer(o.reply, mark_cloud_expired(c, o));
        } else if constexpr (std::is_same_v<O, MetaSet>) {
          answer(o.reply, done(run_bound(c,
                                         "INSERT INTO meta (k, v) VALUES (?1, ?2) "
                                         "ON CONFLICT(k) DO UPDATE SET v = excluded.v",
                                         [&](Stmt& s) { s.bind(1, o.key).bind(2, o.value); })));
        } else if constexpr (std::is_same_v<O, ResetDownloading>) {
          answer(o.reply, changed(c, c.exec("UPDATE attachment SET state = 0, done = COALESCE(done, 0) "
                                            "WHERE state = 1")));
        } else if constexpr (std::is_same_v<O, UpsertAttachments>) {
          auto n = upsert_attachments_conn(c, o.rows);
          answer(o.reply, n ? Result<uint64_t>(static_cast<uint64_t>(*n)) : Result<uint64_t>(n.error()));
        } else if constexpr (std::is_same_v<O, UpdateAttachment>) {
          answer(o.reply, update_attachment(c, o));
        } else if constexpr (std::is_same_v<O, ReclaimAttachment>) {
          answer(o.reply, done(run_bound(c,
                                         "UPDATE attachment SET state = ?1, local_path = NULL, done = 0 "
                                         "WHERE id = ?2 AND state = ?3",
                                         [&](Stmt& s) {
                                           s.bind(1, attachment_state::kReclaimed).bind(2, o.id);
                                           s.bind(3, attachment_state::kDownloaded);
                                         })));
        } else if constexpr (std::is_same_v<O, ClearAttachmentRows>) {
          answer(o.reply, changed(c, c.exec("DELETE FROM attachment")));
        } else if constexpr (std::is_same_v<O, ClearAllArchive>) {
          answer(o.reply, clear_all_archive(c));
        } else if constexpr (std::is_same_v<O, TryClaimAttachment>) {
          Status s = run_bound(c, "UPDATE attachment SET state = ?1 WHERE id = ?2 AND state = ?3", [&](Stmt& st) {
            st.bind(1, attachment_state::kDownloading).bind(2, o.id);
            st.bind(3, attachment_state::kQueued);
          });
          answer(o.reply, s ? Result<bool>(c.changes() > 0) : Result<bool>(s.error()));
        }
      },
      op);
}

}  // namespace

void write_loop(Connection conn, const std::shared_ptr<WriteQueue>& queue) {
  pthread_setname_np(pthread_self(), "bv-db-writer");
  // The writer alone checkpoints on commit. Every 1,000 pages (4 MiB) the
  // checkpoint rewrites the same hot index and full-text pages again and
  // again, and ingest slows as the store grows; every 10,000 pages the
  // pages are copied far less often. Durability is the log's and does not
  // change; the log file is cut back to 64 MiB after a checkpoint.
  // Without them the store works as before, only slower to write.
  if (Status s = conn.exec("PRAGMA wal_autocheckpoint = 10000; PRAGMA journal_size_limit = 67108864;"); !s)
    log::warn(kStoreTarget, "checkpoint settings not applied: " + s.error().chain());
  while (auto op = queue->pop()) {
    // Damage seen by any connection stops every later write.
    if (auto damage = conn.damage()) {
      std::visit([&](auto& o) { o.reply.set_value(*damage); }, *op);
      continue;
    }
    execute(conn, *op);
  }
  // Queue closed and drained: the connection closes here.
}

}  // namespace bv::db
