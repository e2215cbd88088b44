/*
 * Loads the database key from its file or makes a new one, sealing it under the vault's wrapping
 * key. An existing file goes through read_key, which checks the magic, fetches the wrapping key
 * and opens the blob; a missing one leads to a random key that is sealed and written before it is
 * returned. Copies of the wrapping key and the decrypted buffer are wiped once used. The entropy
 * string must be the same for sealing and opening.
 */
#include "core/db/crypto.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/key_storage.h"

namespace bv::db::crypto {
namespace {

constexpr size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;

bool sodium_ready() {
  // sodium_init returns 1 when the library was already initialised, so only a negative result is a
  // failure. The result is kept for the rest of the run.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

namespace imp {

Result<std::vector<uint8_t>> protect(const Key& key, const std::vector<uint8_t>& wrapping_key,
                                     std::string_view entropy) {
  if (!sodium_ready()) return Error("key protection failed: libsodium unavailable");
  if (wrapping_key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES)
    return Error("key protection failed: wrapping key has " + std::to_string(wrapping_key.size()) + " bytes");
  // For a 32-byte key this is 24 bytes of nonce, 32 of ciphertext and 16 of tag, 72 in all.
  std::vector<uint8_t> blob(kNonce + key.size() + kTag);
  randombytes_buf(blob.data(), kNonce);
  unsigned long long clen = 0;
  // The nonce is stored in front because opening needs it again. The entropy is only
  // authenticated, not stored, so a different string makes decryption fail.
  crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + kNonce, &clen, key.data(), key.size(),
                                             reinterpret_cast<const unsigned char*>(entropy.data()), entropy.size(),
                                             nullptr, blob.data(), wrapping_key.data());
  blob.resize(kNonce + clen);
  return blob;
}

Result<Key> unprotect(const std::vector<uint8_t>& blob, const std::vector<uint8_t>& wrapping_key,
                      std::string_view entropy) {
  if (blob.empty()) return Error(kKeyCorrupted);
  // This bound also keeps the subtraction below from wrapping round: a blob shorter than nonce and
  // tag together, 40 bytes, has no room for any plaintext.
  if (!sodium_ready() || wrapping_key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES ||
      blob.size() < kNonce + kTag)
    return Error(kKeyUnavailable);
  std::vector<uint8_t> plain(blob.size() - kNonce - kTag);
  unsigned long long plen = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plen, nullptr, blob.data() + kNonce,
                                                 blob.size() - kNonce,
                                                 reinterpret_cast<const unsigned char*>(entropy.data()), entropy.size(),
                                                 blob.data(), wrapping_key.data()) != 0)
    return Error(kKeyUnavailable);
  Key key{};
  // A blob can be authentic and still hold something of another length. The size is noted first so
  // that the plaintext is wiped on both outcomes before the function returns.
  bool right_size = plen == key.size();
  if (right_size) std::memcpy(key.data(), plain.data(), key.size());
  sodium_memzero(plain.data(), plain.size());
  if (!right_size) return Error(kKeyCorrupted);
  return key;
}

}  // namespace imp

namespace {

Result<Key> read_key(const std::filesystem::path& path, KeyVault& vault, std::string_view entropy) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(kKeyUnavailable);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Error(kKeyUnavailable);
  // The length test comes first because memcmp reads four bytes. A file holding the magic alone
  // passes here and is refused as an empty blob below.
  if (bytes.size() <= 3 || std::memcmp(bytes.data(), imp::kMagic, 4) != 0) return Error(kKeyCorrupted);
  std::vector<uint8_t> blob(bytes.begin() + 4, bytes.end());
  if (blob.empty()) return Error(kKeyCorrupted);
  auto wrapping = vault.wrapping_key();
  if (!wrapping) return Error(kKeyUnavailable);
  auto key = imp::unprotect(blob, *wrapping, entropy);
  // Wiped before the result is looked at, so a failed opening leaves no copy here either.
  sodium_memzero(wrapping->data(), wrapping->size());
  return key;
}

}  // namespace

Result<Key> load_or_create_key(const std::filesystem::path& path, KeyVault& vault, std::string_view entropy) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return read_key(path, vault, entropy);
  // Only a missing file means "make a key"; any other failure to look at it
  // must not lead to a new key written over an existing one.
  if (errno != ENOENT) return Error(kKeyUnavailable);

  auto key = random_key();
  if (!key) return key;
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Error(ec.message()).context("create_dir " + path.parent_path().string());
  }
  auto wrapping = vault.wrapping_key();
  if (!wrapping) return std::move(wrapping).error().context("key protection failed");
  auto blob = imp::protect(*key, *wrapping, entropy);
  sodium_memzero(wrapping->data(), wrapping->size());
  if (!blob) return std::move(blob).error();
  // Four bytes of magic and the 72-byte blob make a file of 76 bytes; read_key splits it at the
  // same offset.
  std::vector<uint8_t> content(4 + blob->size());
  std::memcpy(content.data(), imp::kMagic, 4);
  std::memcpy(content.data() + 4, blob->data(), blob->size());
  if (auto s = write_new_file(path, content); !s) {
    // Another process made the file first: use its key, never replace it.
    struct stat now {};
    // If nothing stands at the path even now, the write failed for another reason and its own
    // error is returned.
    if (::stat(path.c_str(), &now) == 0) return read_key(path, vault, entropy);
    return std::move(s).error();
  }
  return key;
}

}  // namespace bv::db::crypto
