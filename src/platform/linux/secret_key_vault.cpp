/*
 * Finds or makes the 32-byte wrapping key, asking the Secret Service before the key file. A key
 * from the service is returned as it is; an unreachable service leads to the file; a service
 * without the key leads to the file if one exists, and otherwise to a new secret. ServiceAnswer
 * keeps "cannot be reached", which moves on to the file, apart from a Result error, which ends the
 * call. One mutex is held from lookup to creation, so threads sharing a vault cannot each make a
 * key.
 */
#include "platform/linux/secret_key_vault.h"

#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/errno_text.h"
#include "core/key_storage.h"
#include "core/log/log.h"
#include "core/text/text.h"
#include "platform/linux/xdg.h"

namespace bv::platform {
namespace {

constexpr const char* kLogTarget = "brivane_windows::core::crypto";

const SecretSchema* schema() {
  // Static because the schema below keeps the pointer from c_str(), which must stay valid as long
  // as the schema does.
  static const std::string name = std::string(build::kIdentifier) + ".WrappingKey";
  // DONT_MATCH_NAME makes a lookup compare the application and kind attributes alone and not the
  // schema name. The null entry ends the attribute list.
  static const SecretSchema s = {name.c_str(),
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

using Key = std::vector<uint8_t>;

// What the Secret Service said: a key, no key, or that it cannot be reached
// (with the reason).
struct ServiceAnswer {
  // `key` is filled only for Key, and `why` only for Unavailable.
  enum class Kind { Key, Absent, Unavailable } kind;
  Key key;
  std::string why;
};

// The first backend: the key as a secret of the Secret Service, in hex.
class SecretServiceBackend {
 public:
  explicit SecretServiceBackend(const SecretKeyVaultOptions& o) : o_(o) {}

  // A stored value that does not decode is an error and not Absent: taken as absent, it would lead
  // wrapping_key on to making a different key.
  Result<ServiceAnswer> lookup() const {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "application", o_.application.c_str(), "kind",
                                               o_.kind.c_str(), nullptr);
    // The error has to be looked at first, since a null result means "no such secret" only when no
    // error was set.
    if (error) return ServiceAnswer{ServiceAnswer::Kind::Unavailable, {}, take(error)};
    if (!found) return ServiceAnswer{ServiceAnswer::Kind::Absent, {}, {}};
    std::string hex(found);
    secret_password_free(found);
    Key key(32);
    size_t len = 0;
    // 32 bytes are exactly 64 hex digits. A shorter value, say 62 digits, would decode to 31 bytes
    // and leave a zero at the end of the key, so both lengths are checked.
    const bool ok = hex.size() == 64 &&
                    sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &len, nullptr) == 0 &&
                    len == 32;
    // Placed before the check of `ok` so that the hex copy is wiped on the malformed path too.
    sodium_memzero(hex.data(), hex.size());
    if (!ok) return Error("wrapping key in the Secret Service is malformed");
    return ServiceAnswer{ServiceAnswer::Kind::Key, std::move(key), {}};
  }

  // A store that fails comes back as Unavailable, which sends the caller to the key file; failing
  // to get random bytes is an error and ends the call.
  Result<ServiceAnswer> create() const {
    auto key = random_key();
    if (!key) return std::move(key).error();
    std::string hex = text::hex(key->data(), key->size());
    GError* error = nullptr;
    const std::string label = std::string(build::kProductName) + " database wrapping key";
    // Storing replaces an item with the same attributes, so this must run only after a lookup has
    // found none.
    gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), hex.c_str(), nullptr, &error,
                                   "application", o_.application.c_str(), "kind", o_.kind.c_str(), nullptr);
    sodium_memzero(hex.data(), hex.size());
    if (error || !stored)
      return ServiceAnswer{ServiceAnswer::Kind::Unavailable, {}, error ? take(error) : "store refused"};
    return ServiceAnswer{ServiceAnswer::Kind::Key, Key(key->begin(), key->end()), {}};
  }

 private:
  // Takes ownership: the GError is freed here and must not be used afterwards.
  static std::string take(GError* e) {
    std::string m = e->message ? e->message : "unknown error";
    g_error_free(e);
    return m;
  }
  // A reference, so the options must outlive this object.
  const SecretKeyVaultOptions& o_;
};

// The second backend: a private key file (mode 0600 in a 0700 folder).
class KeyFileBackend {
 public:
  explicit KeyFileBackend(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }
  bool exists() const { return std::filesystem::exists(path_); }

  // The key in the file, made first when there is none.
  Result<Key> read_or_create() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) return read();
    // Only a missing file lets a new key be made. With any other failure, such as a folder that
    // cannot be searched, a key may well exist, and a second one must not take its place.
    if (errno != ENOENT) return Error(errno_text(errno)).context("wrapping key file " + path_.string());
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec) return Error(ec.message()).context("create_dir " + path_.parent_path().string());
    ::chmod(path_.parent_path().c_str(), 0700);
    auto key = random_key();
    if (!key) return std::move(key).error();
    Key bytes(key->begin(), key->end());
    // The vault's mutex does not reach other processes. If one of them made the file after the
    // stat above, its key is used and the fresh one dropped, so both end up with the same key.
    if (auto s = write_new_file(path_, bytes); !s) {
      if (exists()) return read();  // made meanwhile
      return std::move(s).error();
    }
    return bytes;
  }

 private:
  // The file holds the raw bytes, not hex. An empty or cut-off file is an error and is not
  // replaced with a new key.
  Result<Key> read() const {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return Error("cannot read").context("wrapping key file " + path_.string());
    Key bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != 32) return Error("wrong length").context("wrapping key file " + path_.string());
    return bytes;
  }
  std::filesystem::path path_;
};

// The two backends tried in order: the Secret Service first; the key file
// where the service cannot be reached, or where a key file made while it
// was away already holds the key.
class SecretKeyVault final : public KeyVault {
 public:
  explicit SecretKeyVault(SecretKeyVaultOptions o)
      : o_(std::move(o)),
        service_(o_),
        file_(o_.fallback_file.empty() ? xdg_config_home() / build::kIdentifier / "wrap.key" : o_.fallback_file) {}

  Result<Key> wrapping_key() override {
    std::lock_guard<std::mutex> lock(mu_);
    auto found = service_.lookup();
    // A malformed secret stops here; the key file is not tried.
    if (!found) return std::move(found).error();
    switch (found->kind) {
      case ServiceAnswer::Kind::Key: return std::move(found->key);
      case ServiceAnswer::Kind::Unavailable: return from_file(found->why);
      case ServiceAnswer::Kind::Absent: break;
    }
    // Must come before create(): a new secret would be found by later lookups and hide the
    // different key in the file. The file's key is not copied to the service, so this path is
    // taken again on the next call.
    if (file_.exists()) return from_file("no key in the Secret Service");
    auto made = service_.create();
    if (!made) return std::move(made).error();
    if (made->kind == ServiceAnswer::Kind::Key) return std::move(made->key);
    return from_file(made->why);
  }

 private:
  Result<Key> from_file(const std::string& why) {
    log::warn(kLogTarget, "Secret Service unavailable, using the wrapping key file",
              {{"path", file_.path().string()}, {"reason", why}});
    return file_.read_or_create();
  }

  // Declared before service_ and file_ because members are initialised in this order: service_
  // keeps a reference to it, and file_ takes its path from it.
  SecretKeyVaultOptions o_;
  SecretServiceBackend service_;
  KeyFileBackend file_;
  std::mutex mu_;
};

}  // namespace

std::shared_ptr<KeyVault> make_secret_key_vault(SecretKeyVaultOptions options) {
  return std::make_shared<SecretKeyVault>(std::move(options));
}

}  // namespace bv::platform
