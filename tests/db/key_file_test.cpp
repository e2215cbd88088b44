/*
 * Exercises load_or_create_key, which gives back the key sealed in a key file or, when the file is
 * missing, makes a key and seals it with the vault's wrapping key. Damaged, foreign and unreadable
 * files are fed in to pin down the error text, and the file's bytes are compared afterwards
 * because an existing file must not be rewritten. A wrong magic or a wrong length is "key
 * corrupted", while a blob that cannot be opened is "key unavailable".
 */
#include <sys/stat.h>

#include "fixture.h"

namespace bv::testing {
namespace {

// Stands for a vault that has no wrapping key to give, so both opening and creating a key file
// must fail.
class FailingVault final : public KeyVault {
 public:
  Result<std::vector<uint8_t>> wrapping_key() override { return Error("no vault here"); }
};

TEST(KeyFile, CreatesOnceAndReadsBack) {
  TempDir tmp;
  FixedVault vault;
  auto path = tmp.path() / "missing" / "parent" / "key.bin";
  auto k1 = db::crypto::load_or_create_key(path, vault);
  ASSERT_TRUE(k1.ok()) << k1.error().chain();
  std::string file = read_file(path);
  EXPECT_EQ(file.substr(0, 4), "BVK1");
  // Magic, nonce, the sealed 32-byte key and the authentication tag: 76 bytes in all.
  EXPECT_EQ(file.size(), 4u + 24 + 32 + 16);
  // The key must not appear in the clear anywhere in its own file.
  EXPECT_EQ(file.find(std::string(reinterpret_cast<const char*>(k1->data()), 32)), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto k2 = db::crypto::load_or_create_key(path, vault);
  ASSERT_TRUE(k2.ok());
  EXPECT_EQ(*k1, *k2);
  EXPECT_EQ(read_file(path), file);
  // No temporary files are left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

// The edge cases of an existing key file; none of them changes the file.
TEST(KeyFile, ExistingFilesTable) {
  TempDir tmp;
  FixedVault vault;
  FixedVault other_user(0x17);
  // Makes a real key file in a folder of its own and returns its bytes, so the cases can alter a
  // copy.
  auto good = [&](KeyVault& v, std::string_view entropy) {
    TempDir t;
    EXPECT_TRUE(db::crypto::load_or_create_key(t.path() / "key.bin", v, entropy).ok());
    return read_file(t.path() / "key.bin");
  };
  std::string valid = good(vault, build::kEntropy);
  std::string truncated_blob = valid.substr(0, valid.size() - 1);
  std::string flipped = valid;
  // Byte 10 lies in the nonce, which takes bytes 4 to 27, so the length and magic stay right and
  // the authentication fails.
  flipped[10] ^= 1;

  struct Case {
    std::string name, content, want;
    // Null selects the failing vault in the loop below.
    KeyVault* v;
  } cases[] = {
      {"empty file", "", "key corrupted", &vault},
      {"three bytes", "BVK", "key corrupted", &vault},
      {"magic alone", "BVK1", "key corrupted", &vault},
      {"other magic", "BVK2" + valid.substr(4), "key corrupted", &vault},
      {"garbage blob", "BVK1xyz", "key unavailable", &vault},
      {"truncated blob", truncated_blob, "key unavailable", &vault},
      {"altered blob", flipped, "key unavailable", &vault},
      {"sealed for another user", good(other_user, build::kEntropy), "key unavailable", &vault},
      {"another entropy string", good(vault, "another-build!"), "key unavailable", &vault},
      {"vault unavailable", valid, "key unavailable", nullptr},
      {"valid", valid, "", &vault},
  };
  FailingVault failing;
  for (auto& c : cases) {
    auto path = tmp.path() / "key.bin";
    std::filesystem::remove(path);
    write_file(path, c.content);
    auto r = db::crypto::load_or_create_key(path, c.v ? *c.v : failing);
    if (c.want.empty()) {
      EXPECT_TRUE(r.ok()) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().chain(), c.want) << c.name;
    }
    EXPECT_EQ(read_file(path), c.content) << c.name;
  }
}

TEST(KeyFile, SixteenByteKeyIsCorrupted) {
  // A blob that opens to 16 bytes instead of 32.
  FixedVault vault;
  std::vector<uint8_t> wrap = *vault.wrapping_key();
  // Nonce, 16 bytes of key and the tag, without the magic, which unprotect does not take. The blob
  // is sealed correctly, so the length of the opened key is the sole reason to refuse it.
  std::vector<uint8_t> blob(24 + 16 + 16);
  randombytes_buf(blob.data(), 24);
  unsigned char plain[16] = {1};
  unsigned long long clen = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + 24, &clen, plain, 16,
                                             reinterpret_cast<const unsigned char*>(build::kEntropy),
                                             std::strlen(build::kEntropy), nullptr, blob.data(), wrap.data());
  auto r = db::crypto::imp::unprotect(blob, wrap, build::kEntropy);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "key corrupted");
}

TEST(KeyFile, OnlyAMissingFileMakesANewKey) {
  TempDir tmp;
  FixedVault vault;
  // A key file we may not read: an error, never a new key over it.
  auto dir = tmp.path() / "locked";
  std::filesystem::create_directories(dir);
  write_file(dir / "key.bin", "BVK1whatever");
  // With no permissions on the folder the file cannot be reached, which must not be mistaken for a
  // missing file.
  chmod(dir.c_str(), 0);
  auto r = db::crypto::load_or_create_key(dir / "key.bin", vault);
  // Restored before the assertions, since a failed one leaves the test and the folder would stay
  // locked.
  chmod(dir.c_str(), 0700);
  // Root passes the permission check, so the expected error holds for other users alone.
  if (geteuid() != 0) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain(), "key unavailable");
  }
  EXPECT_EQ(read_file(dir / "key.bin"), "BVK1whatever");

  // A vault that cannot hand out a key stops creation with its reason.
  FailingVault failing;
  auto created = db::crypto::load_or_create_key(tmp.path() / "new" / "key.bin", failing);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().chain(), "key protection failed: no vault here");
  // The wrapping key is needed before anything is written, so a failed creation leaves no file
  // that a later start would read.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "new" / "key.bin"));
}

TEST(KeyFile, ConcurrentFirstStartsAgreeOnOneKey) {
  TempDir tmp;
  FixedVault vault;
  std::vector<db::crypto::Key> keys(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // All eight threads may find the file missing at once; those that lose the race must return
      // the winner's key, not their own. Each thread writes its own slot, so the vector needs no
      // lock.
      auto k = db::crypto::load_or_create_key(tmp.path() / "key.bin", vault);
      if (k.ok()) keys[i] = *k;
    });
  for (auto& t : threads) t.join();
  for (auto& k : keys) EXPECT_EQ(k, keys[0]);
}

}  // namespace
}  // namespace bv::testing
