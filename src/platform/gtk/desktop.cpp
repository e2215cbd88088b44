// Placeholders until start at login, clipboard and opener land.
#include "platform/gtk/components.h"

namespace bv::platform {
Status autostart_set(bool) { return Error("start at login is not available"); }
Result<bool> autostart_get() { return false; }
Status clipboard_set_text(const std::string&) { return Error("clipboard is not available"); }
Status open_url_with_default_handler(const std::string&) { return Error("opener is not available"); }
Status open_path_with_default_handler(const std::filesystem::path&) { return Error("opener is not available"); }
Status reveal_path_in_file_manager(const std::filesystem::path&) { return Error("opener is not available"); }
}  // namespace bv::platform
