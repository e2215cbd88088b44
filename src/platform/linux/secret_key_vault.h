// This user's wrapping key for the database key file, held by the Secret
// Service (libsecret) under attributes of our own. Where no Secret Service
// answers, a per-user key file (mode 0600, outside the data folder) stands
// in, and a WARN line says so.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "build_config.h"
#include "platform/platform.h"

namespace bv::platform {

struct SecretKeyVaultOptions {
  // Attributes of the secret: application and kind.
  std::string application = build::kIdentifier;
  std::string kind = "db-wrapping-key";
  // The stand-in file when the Secret Service cannot be reached.
  std::filesystem::path fallback_file;  // default: $XDG_CONFIG_HOME/<application id>/wrap.key
};

std::shared_ptr<KeyVault> make_secret_key_vault(SecretKeyVaultOptions options);

}  // namespace bv::platform
