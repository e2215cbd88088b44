/*
 * Checks the Linux wrapping-key vault with a Secret Service answering, with the fallback key file
 * in use, and with damaged or foreign key files in either setting. The tests build their vaults
 * through one helper, and a process-wide log subscriber lets them compare WARN counts taken before
 * and after a call. The Secret Service and Fallback groups expect opposite surroundings, so a run
 * has to select the group that fits its session. HOME must be set, and the last test also needs
 * BV_TEST_MODE.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "core/db/crypto.h"
#include "core/db/db.h"
#include "core/log/log.h"
#include "platform/linux/secret_key_vault.h"
#include "platform/linux/xdg.h"

namespace bv {
namespace {

// Captures WARN lines.
class Capture final : public log::Subscriber {
 public:
  bool enabled(log::Level level, std::string_view) const override { return level <= log::Level::Warn; }
  void event(log::Level, std::string_view target, std::string_view message, const log::Fields&) override {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(std::string(target) + " " + std::string(message));
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mu);
    return lines.size();
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

Capture& capture() {
  // The static initializer runs once, so the subscriber is installed on the first call and shared
  // afterwards. It is left allocated until the process ends, which keeps the pointer given to
  // log::install valid.
  static Capture* c = [] {
    auto* c = new Capture();
    log::install(c);
    return c;
  }();
  return *c;
}

std::filesystem::path scratch(const std::string& name) {
  // An existing directory is accepted with its contents, so a run that needs a fresh start needs a
  // fresh HOME.
  auto p = std::filesystem::path(std::getenv("HOME")) / name;
  std::filesystem::create_directories(p);
  return p;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// When no fallback path is given, the tests expect the key file at default_fallback(), whatever
// the application name.
std::shared_ptr<KeyVault> vault(const std::string& app = "com.brivane.desktop.test",
                                std::filesystem::path fallback = {}) {
  platform::SecretKeyVaultOptions o;
  o.application = app;
  o.fallback_file = std::move(fallback);
  return platform::make_secret_key_vault(o);
}

std::filesystem::path default_fallback() { return platform::xdg_config_home() / "com.brivane.desktop" / "wrap.key"; }

// ---- with a Secret Service

TEST(SecretService, KeyIsCreatedOnceInTheServiceAndFoundAgain) {
  // Calling capture() first also installs the subscriber, so warnings from the vault calls below
  // are counted.
  size_t warns = capture().count();
  auto k1 = vault()->wrapping_key();
  ASSERT_TRUE(k1.ok()) << k1.error().chain();
  EXPECT_EQ(k1->size(), 32u);
  auto k2 = vault()->wrapping_key();  // a new vault object finds it by attributes
  ASSERT_TRUE(k2.ok());
  EXPECT_EQ(*k1, *k2);
  auto other = vault("com.brivane.desktop.other-user")->wrapping_key();
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*k1, *other);
  EXPECT_FALSE(std::filesystem::exists(default_fallback()));
  EXPECT_EQ(capture().count(), warns);  // no WARN while the service answers
}

TEST(SecretService, DesktopVaultOpensTheStore) {
  auto dir = scratch("desktop-store");
  auto v = vault("com.brivane.desktop");
  {
    // This handle ends with the block, so the open further down has to get the key and the row
    // back from disk.
    auto db = db::Db::open(dir, v);
    ASSERT_TRUE(db.ok()) << db.error().chain();
    db::MessageRow m;
    m.id = "m";
    m.account_id = "a";
    m.conversation_id = "c";
    m.content = "你好";
    ASSERT_TRUE((*db)->upsert_messages({m}).ok());
  }
  auto again = db::Db::open(dir, vault("com.brivane.desktop"));
  ASSERT_TRUE(again.ok()) << again.error().chain();
  EXPECT_EQ((*again)->search("a", "好", 10)->size(), 1u);
  // Another user's wrapping key cannot open this store's key file.
  auto foreign = db::Db::open(dir, vault("com.brivane.desktop.intruder"));
  ASSERT_FALSE(foreign.ok());
  // The whole chain is compared, so an extra cause added to the error would fail here.
  EXPECT_EQ(foreign.error().chain(), "key unavailable");
}

// ---- without any Secret Service

TEST(Fallback, KeyFileIsMadeOncePrivatelyWithAWarning) {
  size_t warns = capture().count();
  auto path = default_fallback();
  auto k1 = vault()->wrapping_key();
  ASSERT_TRUE(k1.ok()) << k1.error().chain();
  EXPECT_GT(capture().count(), warns);
  EXPECT_NE(capture().lines.back().find("brivane_windows::core::crypto"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that stat also reports, leaving 0600 for the file and 0700
  // for its directory.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto k2 = vault()->wrapping_key();
  ASSERT_TRUE(k2.ok());
  EXPECT_EQ(*k1, *k2);
}

TEST(Fallback, MalformedKeyFileIsAnErrorAndIsKept) {
  auto path = scratch("fb") / "short.key";
  // The temporary stream closes at the end of this statement, so the five bytes are written before
  // the vault reads them.
  std::ofstream(path) << "short";
  auto k = vault("x", path)->wrapping_key();
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.error().chain(), "wrapping key file " + path.string() + ": wrong length");
  // Replacing a bad file with a new key would make data wrapped under the old key unreadable, so
  // the file must survive the error.
  EXPECT_EQ(slurp(path), "short");
}

// ---- the key file's edge cases, against whichever vault this run has

TEST(Both, KeyFileEdgeCases) {
  auto dir = scratch(std::string("table-") + std::getenv("BV_TEST_MODE"));
  // The two vaults differ in both application name and fallback file, so their keys differ with or
  // without a Secret Service.
  auto mine = vault("com.brivane.desktop.table", dir / "mine.key");
  auto theirs = vault("com.brivane.desktop.table-other", dir / "theirs.key");
  auto path = dir / "key.bin";
  auto k = db::crypto::load_or_create_key(path, *mine);
  ASSERT_TRUE(k.ok()) << k.error().chain();
  const std::string valid = slurp(path);
  ASSERT_EQ(valid.substr(0, 4), "BVK1");
  std::string altered = valid;
  // Flipping one bit of the last byte keeps the length and magic intact, so this case passes the
  // format checks and must fail at unsealing.
  altered.back() ^= 0x01;

  // An empty want means success with the same key as the first call. A bad magic or missing blob
  // gives "key corrupted", while a well-formed file that cannot be unsealed gives "key
  // unavailable".
  struct Case {
    std::string name, content;
    KeyVault* v;
    std::string entropy, want;
  } cases[] = {
      {"valid", valid, mine.get(), build::kEntropy, ""},
      {"three bytes", "BVK", mine.get(), build::kEntropy, "key corrupted"},
      {"magic alone", "BVK1", mine.get(), build::kEntropy, "key corrupted"},
      {"other magic", "XVK1" + valid.substr(4), mine.get(), build::kEntropy, "key corrupted"},
      {"altered blob", altered, mine.get(), build::kEntropy, "key unavailable"},
      {"sealed for another user", valid, theirs.get(), build::kEntropy, "key unavailable"},
      {"another entropy string", valid, mine.get(), "brivane-other1", "key unavailable"},
  };
  for (auto& c : cases) {
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << c.content;
    auto r = db::crypto::load_or_create_key(path, *c.v, c.entropy);
    if (c.want.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().chain();
      EXPECT_EQ(*r, *k) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().chain(), c.want) << c.name;
    }
    EXPECT_EQ(slurp(path), c.content) << c.name << ": the key file must never be rewritten";
  }
}

}  // namespace
}  // namespace bv
