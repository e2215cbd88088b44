#include "platform/linux/secret_key_vault.h"

#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/db/crypto.h"
#include "core/db/db.h"
#include "core/log/log.h"
#include "platform/linux/xdg.h"

namespace bv::platform {
namespace {

constexpr const char* kLogTarget = "brivane_windows::core::crypto";

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.brivane.desktop.WrappingKey",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

Result<std::vector<uint8_t>> from_hex(const std::string& text) {
  std::vector<uint8_t> out(32);
  size_t len = 0;
  if (text.size() != 64 ||
      sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr) != 0 ||
      len != 32)
    return Error("wrapping key in the Secret Service is malformed");
  return out;
}

class SecretKeyVault final : public KeyVault {
 public:
  explicit SecretKeyVault(SecretKeyVaultOptions o) : o_(std::move(o)) {
    if (o_.fallback_file.empty())
      o_.fallback_file = xdg_config_home() / build::kIdentifier / "wrap.key";
  }

  Result<std::vector<uint8_t>> wrapping_key() override {
    std::lock_guard<std::mutex> lock(mu_);
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "application",
                                               o_.application.c_str(), "kind", o_.kind.c_str(), nullptr);
    if (error) return fallback(take(error));
    if (found) {
      std::string hex(found);
      secret_password_free(found);
      auto key = from_hex(hex);
      sodium_memzero(hex.data(), hex.size());
      return key;
    }
    // The service answered and holds no key. A key file made while it was
    // away keeps its key; otherwise make one in the service.
    if (std::filesystem::exists(o_.fallback_file)) return fallback("no key in the Secret Service");
    return create_in_service();
  }

 private:
  static std::string take(GError* e) {
    std::string m = e->message ? e->message : "unknown error";
    g_error_free(e);
    return m;
  }

  Result<std::vector<uint8_t>> create_in_service() {
    auto key = crypto::imp::random_key();
    if (!key) return std::move(key).error();
    std::string hex = db::bytes_to_hex(key->data(), key->size());
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, (std::string(build::kProductName) + " database wrapping key").c_str(), hex.c_str(), nullptr, &error,
        "application", o_.application.c_str(), "kind", o_.kind.c_str(), nullptr);
    sodium_memzero(hex.data(), hex.size());
    if (error || !stored) return fallback(error ? take(error) : "store refused");
    return std::vector<uint8_t>(key->begin(), key->end());
  }

  Result<std::vector<uint8_t>> fallback(const std::string& why) {
    log::warn(kLogTarget, "Secret Service unavailable, using the wrapping key file",
              {{"path", o_.fallback_file.string()}, {"reason", why}});
    const auto& path = o_.fallback_file;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return read_file(path);
    if (errno != ENOENT) return Error(std::strerror(errno)).context("wrapping key file " + path.string());
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Error(ec.message()).context("create_dir " + path.parent_path().string());
    ::chmod(path.parent_path().c_str(), 0700);
    auto key = crypto::imp::random_key();
    if (!key) return std::move(key).error();
    std::vector<uint8_t> bytes(key->begin(), key->end());
    if (auto s = crypto::imp::write_key_file(path, bytes); !s) {
      if (std::filesystem::exists(path)) return read_file(path);  // made meanwhile
      return std::move(s).error();
    }
    return bytes;
  }

  static Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error("cannot read").context("wrapping key file " + path.string());
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != 32) return Error("wrong length").context("wrapping key file " + path.string());
    return bytes;
  }

  SecretKeyVaultOptions o_;
  std::mutex mu_;
};

}  // namespace

std::shared_ptr<KeyVault> make_secret_key_vault(SecretKeyVaultOptions options) {
  return std::make_shared<SecretKeyVault>(std::move(options));
}

}  // namespace bv::platform
