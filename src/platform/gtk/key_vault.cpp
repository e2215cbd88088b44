// The desktop's key vault: the Secret Service with a key file fallback.
#include "platform/gtk/components.h"
#include "platform/linux/secret_key_vault.h"

namespace bv::platform {
std::shared_ptr<KeyVault> make_desktop_key_vault() { return make_secret_key_vault({}); }
}  // namespace bv::platform
