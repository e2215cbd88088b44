// Placeholder until the StatusNotifierItem lands: records the spec only.
#include "platform/gtk/components.h"

namespace bv::platform {
namespace {
class NoTray final : public GtkTray {
 public:
  void set_tooltip(const std::string&) override {}
  void set_title(const std::string&) override {}
  void set_item_text(const std::string&, const std::string&) override {}
};
}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(TraySpec) { return std::unique_ptr<GtkTray>(new NoTray()); }
}  // namespace bv::platform
