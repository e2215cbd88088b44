// Shared helpers of the store tests: a fixed key vault and a raw keyed
// connection for looking behind the store's back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <sodium.h>
#include <string>

#include "common/temp_dir.h"
#include "core/db/attachments.h"
#include "core/db/crypto.h"
#include "core/db/db.h"
#include "core/db/schema.h"
#include "core/db/sqlite.h"
#include "core/text/text.h"

namespace bv::testing {

class FixedVault final : public KeyVault {
 public:
  explicit FixedVault(uint8_t fill = 0x42) : key_(32, fill) {}
  Result<std::vector<uint8_t>> wrapping_key() override { return key_; }

 private:
  std::vector<uint8_t> key_;
};

// A keyed connection of our own on the store's database file.
inline db::Connection raw_connection(const std::filesystem::path& dir, KeyVault& vault) {
  auto key = db::crypto::load_or_create_key(dir / "key.bin", vault);
  EXPECT_TRUE(key.ok());
  auto conn = db::open_connection(dir / "bv.db");
  EXPECT_TRUE(conn.ok());
  auto s = db::apply_pragmas(*conn, text::hex(key->data(), key->size()));
  EXPECT_TRUE(s.ok()) << s.error().chain();
  return std::move(*conn);
}

inline int64_t scalar(db::Connection& c, const std::string& sql) {
  auto st = db::Stmt::prepare(c, sql);
  EXPECT_TRUE(st.ok()) << sql << ": " << st.error().chain();
  auto row = st->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  auto v = st->i64(0);
  return v.ok() ? *v : -1;
}

inline std::string text_scalar(db::Connection& c, const std::string& sql) {
  auto st = db::Stmt::prepare(c, sql);
  EXPECT_TRUE(st.ok()) << sql;
  auto row = st->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  auto v = st->text(0);
  return v.ok() ? *v : "";
}

inline db::MessageRow msg(std::string id, std::string conv, int64_t seq, std::string content = "",
                          std::string account = "acc") {
  db::MessageRow m;
  m.id = std::move(id);
  m.account_id = std::move(account);
  m.conversation_id = std::move(conv);
  m.seq = seq;
  m.content = std::move(content);
  // Seqs at the ends of the range (search edge cases) keep the largest time
  // instead of overflowing.
  constexpr int64_t kBase = 1700000000000;
  m.created_at = seq > INT64_MAX - kBase ? INT64_MAX : kBase + seq;
  return m;
}

// A store opened in its own temporary folder.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = open_store(); }
  std::shared_ptr<db::Db> open_store(db::DbOptions options = {}) {
    auto r = db::Db::open(dir_.path(), vault_, std::move(options));
    EXPECT_TRUE(r.ok()) << r.error().chain();
    return r.ok() ? *r : nullptr;
  }
  TempDir dir_;
  std::shared_ptr<FixedVault> vault_ = std::make_shared<FixedVault>();
  std::shared_ptr<db::Db> db_;
};

}  // namespace bv::testing
