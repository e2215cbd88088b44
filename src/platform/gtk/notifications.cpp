// Placeholder until the desktop notifications land.
#include "platform/gtk/components.h"

namespace bv::platform {
namespace {
class NoNotifications final : public GtkNotifications {
 public:
  void show(NotificationSpec) override {}
  Status set_click_handler(std::function<void(uint32_t)>) override { return {}; }
};
}  // namespace

std::unique_ptr<GtkNotifications> GtkNotifications::create() { return std::make_unique<NoNotifications>(); }
}  // namespace bv::platform
