// Placeholder until the Secret Service key vault lands.
#include "platform/gtk/components.h"

namespace bv::platform {
namespace {
class UnavailableVault final : public KeyVault {
 public:
  Result<std::vector<uint8_t>> wrapping_key() override { return Error("key vault unavailable"); }
};
}  // namespace
std::shared_ptr<KeyVault> make_desktop_key_vault() { return std::make_shared<UnavailableVault>(); }
}  // namespace bv::platform
