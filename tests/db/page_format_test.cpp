// The store's pages as SQLCipher 4 lays them out, checked with OpenSSL
// directly rather than through SQLCipher: every page of the file carries an
// HMAC-SHA512 over its ciphertext, IV and page number under the key derived
// from the raw key, and decrypts with AES-256-CBC to a SQLite page.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "fixture.h"

namespace bv::testing {
namespace {

constexpr size_t kPage = 4096;
constexpr size_t kSalt = 16, kIv = 16, kMac = 64, kReserve = 80;

std::vector<uint8_t> hmac_key_of(const db::crypto::Key& key, const uint8_t* salt) {
  uint8_t masked[kSalt];
  for (size_t i = 0; i < kSalt; ++i) masked[i] = salt[i] ^ 0x3a;
  std::vector<uint8_t> out(32);
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()), masked, kSalt, 2,
                              EVP_sha512(), static_cast<int>(out.size()), out.data()),
            1);
  return out;
}

// The plain bytes of one page region, or empty when its HMAC does not match.
std::vector<uint8_t> open_region(const db::crypto::Key& key, const std::vector<uint8_t>& mac_key, const uint8_t* in,
                                 size_t region, uint32_t pgno) {
  const size_t size = region - kReserve;
  const uint8_t* iv = in + size;
  std::vector<uint8_t> signed_bytes(in, in + size + kIv);
  for (int b = 0; b < 4; ++b) signed_bytes.push_back(static_cast<uint8_t>(pgno >> (8 * b)));  // little-endian
  uint8_t mac[kMac];
  unsigned mac_len = 0;
  HMAC(EVP_sha512(), mac_key.data(), static_cast<int>(mac_key.size()), signed_bytes.data(), signed_bytes.size(), mac,
       &mac_len);
  if (mac_len != kMac || std::memcmp(mac, iv + kIv, kMac) != 0) return {};
  std::vector<uint8_t> plain(size);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int n = 0, tail = 0;
  EVP_DecryptInit_ex(c, EVP_aes_256_cbc(), nullptr, key.data(), iv);
  EVP_CIPHER_CTX_set_padding(c, 0);
  EVP_DecryptUpdate(c, plain.data(), &n, in, static_cast<int>(size));
  EVP_DecryptFinal_ex(c, plain.data() + n, &tail);
  EVP_CIPHER_CTX_free(c);
  EXPECT_EQ(static_cast<size_t>(n + tail), size);
  return plain;
}

TEST(DbPageFormat, EveryPageIsSqlCipherFourAsOpenSslReadsIt) {
  TempDir tmp;
  auto vault = std::make_shared<FixedVault>();
  {
    auto db = db::Db::open(tmp.path(), vault);
    ASSERT_TRUE(db.ok()) << db.error().chain();
    std::vector<db::MessageRow> rows;
    for (int i = 0; i < 400; ++i)
      rows.push_back(msg("m" + std::to_string(i), "c" + std::to_string(i % 7), i + 1,
                         "page format 中文 " + std::string(static_cast<size_t>(i % 50), 'x')));
    ASSERT_TRUE((*db)->upsert_messages(rows).ok());
    ASSERT_TRUE((*db)->flush().ok());  // every page into the database file
  }
  auto key = db::crypto::load_or_create_key(tmp.path() / "key.bin", *vault);
  ASSERT_TRUE(key.ok());
  const std::string file = read_file(tmp.path() / "bv.db");
  ASSERT_GT(file.size(), 4 * kPage);
  ASSERT_EQ(file.size() % kPage, 0u);
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  const auto mac_key = hmac_key_of(*key, bytes);

  // Page 1: the salt, then the encrypted rest of the SQLite header page.
  auto first = open_region(*key, mac_key, bytes + kSalt, kPage - kSalt, 1);
  ASSERT_FALSE(first.empty()) << "page 1 fails its HMAC";
  EXPECT_EQ(first[0], 0x10);  // bytes 16-17 of the header: page size 4096
  EXPECT_EQ(first[1], 0x00);
  EXPECT_EQ(first[4], kReserve);  // byte 20: the reserved bytes per page
  for (size_t p = 1; p < file.size() / kPage; ++p) {
    auto plain = open_region(*key, mac_key, bytes + p * kPage, kPage, static_cast<uint32_t>(p + 1));
    ASSERT_FALSE(plain.empty()) << "page " << p + 1 << " fails its HMAC";
  }
}

}  // namespace
}  // namespace bv::testing
