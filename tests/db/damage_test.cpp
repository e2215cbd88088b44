// Stores whose file is damaged: every failure names the damage with one
// text, damage seen once stops the store for the run and for the next start,
// and an unreadable file is never replaced by a new store.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "core/log/log.h"
#include "fixture.h"

namespace bv {
namespace {

// The store's page size.
constexpr size_t kPage = 4096;

using namespace bv::testing;

// Captures ERROR lines of the store.
class ErrorLines final : public log::Subscriber {
 public:
  static ErrorLines& instance() {
    static ErrorLines* c = [] {
      auto* c = new ErrorLines();
      log::install(c);
      return c;
    }();
    return *c;
  }
  bool enabled(log::Level level, std::string_view) const override { return level <= log::Level::Error; }
  void event(log::Level, std::string_view, std::string_view message, const log::Fields&) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.emplace_back(message);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

std::vector<std::filesystem::path> moved_aside(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("bv.db.damaged-", 0) == 0) out.push_back(e.path());
  return out;
}

// Adds batches of 500 messages spread over three conversations.
void add_messages(db::Db& db, int batches) {
  for (int batch = 0; batch < batches; ++batch) {
    std::vector<db::MessageRow> rows;
    for (int i = 0; i < 500; ++i) {
      const int n = batch * 500 + i;
      rows.push_back(msg("m" + std::to_string(n), "c" + std::to_string(n % 3), n + 1,
                         "lorem ipsum message number " + std::to_string(n) + " of the damaged store test"));
    }
    EXPECT_TRUE(db.upsert_messages(std::move(rows)).ok());
  }
}

// A store with a few thousand messages in three conversations, closed.
std::string filled_store(const std::filesystem::path& dir, KeyVault& vault) {
  auto db = db::Db::open(dir, std::shared_ptr<KeyVault>(&vault, [](KeyVault*) {}));
  EXPECT_TRUE(db.ok()) << db.error().chain();
  if (!db.ok()) return "";
  add_messages(**db, 6);
  db->reset();  // the last handle: the writer checkpoints and closes
  return read_file(dir / "bv.db");
}

// Makes `dir` a store folder holding the key of `good_dir` and a copy of its
// file changed by `damage`; gives the damaged bytes.
std::string damaged_copy(const std::filesystem::path& good_dir, const std::filesystem::path& dir, std::string file,
                         const std::function<void(std::string&)>& damage) {
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(good_dir / "key.bin", dir / "key.bin");
  damage(file);
  write_file(dir / "bv.db", file);
  return file;
}

// Flips one bit inside each of the given pages (numbered from 1).
void flip_pages(std::string& file, const std::set<int64_t>& pages) {
  for (int64_t p : pages) file[static_cast<size_t>(p - 1) * kPage + 1000] ^= 0x04;
}

TEST(DbDamage, TruncatedAndFlippedStoresFailWithOneText) {
  TempDir tmp;
  FixedVault vault;
  const std::string good = filled_store(tmp.path() / "good", vault);
  ASSERT_GT(good.size(), 40 * kPage);
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"truncated to half", [](std::string& b) { b.resize(b.size() / 2 + 100); }},
      {"first page flipped", [](std::string& b) { b[200] ^= 0x10; }},
      {"a bit flipped in every page of the second half",
       [](std::string& b) {
         for (size_t p = b.size() / kPage / 2; p < b.size() / kPage; ++p) b[p * kPage + 1000] ^= 0x01;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = tmp.path() / c.name;
    const std::string damaged = damaged_copy(tmp.path() / "good", dir, good, c.damage);

    auto db = db::Db::open(dir, std::make_shared<FixedVault>());
    if (!db.ok()) {
      // Found at the open: refused with the text, and the file kept as it was.
      EXPECT_TRUE(db::is_damaged_error(db.error())) << db.error().chain();
      EXPECT_EQ(read_file(dir / "bv.db"), damaged);
      continue;
    }
    // Found by the reads that touch the damaged pages, never as "out of memory".
    size_t failures = 0;
    auto check = [&](const Error& e) {
      ++failures;
      EXPECT_EQ(e.message(), db::kDamagedText) << e.chain();
    };
    for (const char* conv : {"c0", "c1", "c2"})
      if (auto r = (*db)->recent_messages("acc", conv, 5000); !r.ok()) check(r.error());
    if (auto r = (*db)->search("acc", "lorem", 5000); !r.ok()) check(r.error());
    if (auto r = (*db)->count_messages("acc"); !r.ok()) check(r.error());
    EXPECT_GT(failures, 0u);
    // So are the writes that meet it.
    std::vector<db::MessageRow> changed;
    for (int n = 0; n < 3000; n += 7)
      changed.push_back(msg("m" + std::to_string(n), "c" + std::to_string(n % 3), n + 1, "changed"));
    auto w = (*db)->upsert_messages(std::move(changed));
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().message(), db::kDamagedText) << w.error().chain();
  }
}

TEST(DbDamage, EmptyStoreBesideAKeyIsMovedAsideNotReplaced) {
  TempDir tmp;
  FixedVault vault;
  filled_store(tmp.path(), vault);
  ErrorLines::instance().take();
  write_file(tmp.path() / "bv.db", "");
  write_file(tmp.path() / "bv.db-wal", "");

  auto db = db::Db::open(tmp.path(), std::make_shared<FixedVault>());
  ASSERT_TRUE(db.ok()) << db.error().chain();
  EXPECT_EQ(*(*db)->count_messages("acc"), 0);
  const auto aside = moved_aside(tmp.path());
  ASSERT_EQ(aside.size(), 2u);  // the store and its log, under one dated name
  const auto store = aside[0].string().size() < aside[1].string().size() ? aside[0] : aside[1];
  EXPECT_TRUE(std::filesystem::exists(store.string() + "-wal"));
  EXPECT_EQ(std::filesystem::file_size(store), 0u);
  const auto lines = ErrorLines::instance().take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find((tmp.path() / "bv.db").string() + " moved aside to " + store.string()), std::string::npos)
      << lines[0];

  // Without a key of its own an empty file is simply the first start.
  TempDir fresh;
  write_file(fresh.path() / "bv.db", "");
  ASSERT_TRUE(db::Db::open(fresh.path(), std::make_shared<FixedVault>()).ok());
  EXPECT_TRUE(moved_aside(fresh.path()).empty());
  EXPECT_TRUE(ErrorLines::instance().take().empty());
}

// A closed store with pages of every kind: messages (with their full-text
// index), attachments with their indexes, and free pages left by a large
// value that was overwritten.
std::string store_with_every_kind_of_page(const std::filesystem::path& dir, KeyVault& vault) {
  auto db = db::Db::open(dir, std::shared_ptr<KeyVault>(&vault, [](KeyVault*) {}));
  EXPECT_TRUE(db.ok()) << db.error().chain();
  if (!db.ok()) return "";
  add_messages(**db, 4);
  std::vector<db::AttachmentRow> atts;
  for (int n = 0; n < 2000; ++n) {
    db::AttachmentRow a;
    a.id = text::hex(reinterpret_cast<const uint8_t*>(&n), sizeof n) + std::string(24, 'a');
    a.message_id = "m" + std::to_string(n);
    a.account_id = "acc";
    a.url = "https://files.example/" + std::to_string(n);
    a.state = n % 2 ? db::attachment_state::kQueued : db::attachment_state::kDownloaded;
    a.created_at = 1700000000000 + n;
    atts.push_back(std::move(a));
  }
  EXPECT_TRUE((*db)->upsert_attachments(std::move(atts)).ok());
  EXPECT_TRUE((*db)->meta_set("filler", std::string(400 * 1024, 'x')).ok());
  EXPECT_TRUE((*db)->meta_set("filler", "").ok());
  db->reset();  // the last handle: the writer checkpoints and closes
  return read_file(dir / "bv.db");
}

// Which object owns each page, from SQLite's own page map; pages that no
// object owns are "(free)".
std::map<std::string, std::set<int64_t>> page_map(const std::filesystem::path& dir, KeyVault& vault,
                                                  int64_t page_count) {
  std::map<std::string, std::set<int64_t>> pages;
  std::set<int64_t> used;
  db::Connection c = raw_connection(dir, vault);
  auto st = db::Stmt::prepare(c, "SELECT name, pageno FROM dbstat");
  EXPECT_TRUE(st.ok()) << st.error().chain();
  if (!st.ok()) return pages;
  while (true) {
    auto row = st->step();
    EXPECT_TRUE(row.ok()) << row.error().chain();
    if (!row.ok() || !*row) break;
    pages[*st->text(0)].insert(*st->i64(1));
    used.insert(*st->i64(1));
  }
  for (int64_t p = 2; p <= page_count; ++p)
    if (!used.count(p)) pages["(free)"].insert(p);
  return pages;
}

TEST(DbDamage, DamageSeenOnceStopsTheStoreAndTheNextStart) {
  TempDir tmp;
  FixedVault vault;
  const auto good_dir = tmp.path() / "good";
  const std::string good = store_with_every_kind_of_page(good_dir, vault);
  ASSERT_EQ(good.size() % kPage, 0u);
  const int64_t page_count = static_cast<int64_t>(good.size() / kPage);

  auto pages = page_map(good_dir, vault, page_count);
  ASSERT_TRUE(pages.count("(free)"));
  auto of = [&](std::initializer_list<const char*> names) {
    std::set<int64_t> out;
    for (const char* n : names) out.insert(pages[n].begin(), pages[n].end());
    return out;
  };

  const auto fresh_rows = [] {
    std::vector<db::MessageRow> rows;
    for (int n = 0; n < 3000; ++n)
      rows.push_back(msg("new" + std::to_string(n), "c9", 100000 + n, "a new message that needs new pages"));
    return rows;
  };
  struct Case {
    const char* kind;
    std::set<int64_t> pages;
    // The operation that meets the damage first.
    std::function<Error(db::Db&)> first;
  } cases[] = {
      {"message table", of({"message"}),
       [](db::Db& d) {
         auto r = d.recent_messages("acc", "c0", 5000);
         return r.ok() ? Error("no failure") : r.error();
       }},
      {"full-text index", of({"message_fts_data", "message_fts_idx"}),
       [](db::Db& d) {
         auto r = d.search("acc", "lorem", 5000);
         return r.ok() ? Error("no failure") : r.error();
       }},
      {"attachment index", of({"idx_att_pending", "idx_att_msg"}),
       [](db::Db& d) {
         // A new row goes into both indexes.
         db::AttachmentRow a;
         a.id = std::string(32, 'f');
         a.message_id = "m7";
         a.account_id = "acc";
         a.url = "https://files.example/new";
         auto r = d.upsert_attachments({a});
         return r.ok() ? Error("no failure") : r.error();
       }},
      {"free pages", of({"(free)"}),
       [&](db::Db& d) {
         auto r = d.upsert_messages(fresh_rows());
         return r.ok() ? Error("no failure") : r.error();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_GT(c.pages.size(), 1u);
    const auto dir = tmp.path() / c.kind;
    const std::string damaged = damaged_copy(good_dir, dir, good, [&](std::string& f) { flip_pages(f, c.pages); });

    auto opened = db::Db::open(dir, std::make_shared<FixedVault>());
    ASSERT_TRUE(opened.ok()) << opened.error().chain();
    std::shared_ptr<db::Db> store = *opened;
    const Error first = c.first(*store);
    EXPECT_EQ(first.message(), db::kDamagedText) << first.chain();
    EXPECT_TRUE(db::is_damaged_error(first));
    EXPECT_TRUE(std::filesystem::exists(dir / "bv.db.damage"));

    // From now on every read and write answers the damage, also those that
    // would touch no damaged page.
    auto refused = [&](const char* what, const auto& r) {
      ASSERT_FALSE(r.ok()) << what;
      EXPECT_EQ(r.error().chain(), first.chain()) << what;
    };
    refused("recent c1", store->recent_messages("acc", "c1", 10));
    refused("count", store->count_messages("acc"));
    refused("search", store->search("acc", "ipsum", 10));
    refused("meta get", store->meta_get("sync_cursor:acc"));
    refused("attachments", store->list_attachments(10));
    refused("meta set", store->meta_set("k", "v"));
    refused("upsert", store->upsert_messages({msg("x", "c0", 1, "rewritten")}));
    refused("flush", store->flush());
    store.reset();
    EXPECT_EQ(read_file(dir / "bv.db"), damaged);

    // The next start refuses the file the way the open-time checks do, and
    // leaves it as it is.
    auto again = db::Db::open(dir, std::make_shared<FixedVault>());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().chain(), first.chain());
    EXPECT_EQ(read_file(dir / "bv.db"), damaged);
  }

  // Once the damaged file is moved aside, the next start makes a new store.
  const auto dir = tmp.path() / "message table";
  std::filesystem::rename(dir / "bv.db", tmp.path() / "kept.db");
  auto fresh = db::Db::open(dir, std::make_shared<FixedVault>());
  ASSERT_TRUE(fresh.ok()) << fresh.error().chain();
  EXPECT_EQ(*(*fresh)->count_messages("acc"), 0);
  EXPECT_TRUE((*fresh)->meta_set("k", "v").ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "bv.db.damage"));
}

// One damaged page of the full-text index: SQLCipher reports its failed
// authentication on some paths as a bare SQLITE_ERROR ("SQL logic error") or
// SQLITE_NOMEM; a search that meets it still says the store is damaged.
TEST(DbDamage, SearchOverOneDamagedFullTextPageNamesTheDamage) {
  TempDir tmp;
  FixedVault vault;
  const auto good_dir = tmp.path() / "good";
  const std::string good = store_with_every_kind_of_page(good_dir, vault);
  auto pages = page_map(good_dir, vault, static_cast<int64_t>(good.size() / kPage));
  std::set<int64_t> fts = pages["message_fts_data"];
  size_t met = 0, failed_authentication = 0;
  for (int64_t p : fts) {
    SCOPED_TRACE(p);
    const auto dir = tmp.path() / std::to_string(p);
    damaged_copy(good_dir, dir, good, [&](std::string& f) { flip_pages(f, {p}); });
    auto store = db::Db::open(dir, std::make_shared<FixedVault>());
    ASSERT_TRUE(store.ok()) << store.error().chain();
    auto r = (*store)->search("acc", "lorem", 5000);
    if (r.ok()) continue;  // the search did not read that page
    ++met;
    EXPECT_EQ(r.error().message(), db::kDamagedText) << r.error().chain();
    if (r.error().code() == db::kPageAuthFailedCode) ++failed_authentication;
    auto count = (*store)->count_messages("acc");
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(count.error().message(), db::kDamagedText);
  }
  EXPECT_GT(met, 0u);
  EXPECT_GT(failed_authentication, 0u);
}

// A real out-of-memory failure keeps its own text and stops nothing.
TEST(DbDamage, OutOfMemoryIsNotDamage) {
  TempDir tmp;
  FixedVault vault;
  filled_store(tmp.path(), vault);
  auto db = db::Db::open(tmp.path(), std::make_shared<FixedVault>());
  ASSERT_TRUE(db.ok()) << db.error().chain();
  // Cap SQLite's heap just above what it holds: the next read cannot load
  // its pages.
  sqlite3_hard_heap_limit64(sqlite3_memory_used() + 16 * 1024);
  auto r = (*db)->recent_messages("acc", "c0", 5000);
  sqlite3_hard_heap_limit64(0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "out of memory");
  EXPECT_EQ(r.error().code() & 0xff, SQLITE_NOMEM);
  EXPECT_FALSE(db::is_damaged_error(r.error()));
  // The store goes on.
  EXPECT_TRUE((*db)->meta_set("k", "v").ok());
  auto again = (*db)->recent_messages("acc", "c0", 5000);
  ASSERT_TRUE(again.ok()) << again.error().chain();
  EXPECT_EQ(again->size(), 1000u);
  db->reset();
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "bv.db.damage"));
  EXPECT_TRUE(db::Db::open(tmp.path(), std::make_shared<FixedVault>()).ok());
}

}  // namespace
}  // namespace bv
