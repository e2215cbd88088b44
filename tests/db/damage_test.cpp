// Stores whose file is damaged: every failure names the damage with one
// text, and an unreadable file is never replaced by a new store.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "core/log/log.h"
#include "fixture.h"

namespace bv {
namespace {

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

// A store with a few thousand messages in three conversations, closed.
std::string filled_store(const std::filesystem::path& dir, KeyVault& vault) {
  auto db = db::Db::open(dir, std::shared_ptr<KeyVault>(&vault, [](KeyVault*) {}));
  EXPECT_TRUE(db.ok()) << db.error().chain();
  if (!db.ok()) return "";
  for (int batch = 0; batch < 6; ++batch) {
    std::vector<db::MessageRow> rows;
    for (int i = 0; i < 500; ++i) {
      const int n = batch * 500 + i;
      rows.push_back(msg("m" + std::to_string(n), "c" + std::to_string(n % 3), n + 1,
                         "lorem ipsum message number " + std::to_string(n) + " of the damaged store test"));
    }
    EXPECT_TRUE((*db)->upsert_messages(std::move(rows)).ok());
  }
  db->reset();  // the last handle: the writer checkpoints and closes
  return read_file(dir / "bv.db");
}

TEST(DbDamage, TruncatedAndFlippedStoresFailWithOneText) {
  TempDir tmp;
  FixedVault vault;
  const std::string good = filled_store(tmp.path() / "good", vault);
  constexpr size_t kPage = 4096;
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
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(tmp.path() / "good" / "key.bin", dir / "key.bin");
    std::string damaged = good;
    c.damage(damaged);
    write_file(dir / "bv.db", damaged);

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

}  // namespace
}  // namespace bv
