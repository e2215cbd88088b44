// The application's default window icon (a PNG built into the program). The
// tray shows it; the main window may use it as its icon too.
#pragma once

#include <cstdint>
#include <span>

namespace bv::app::tray {

// The PNG bytes of icons/icon.png; never empty in a normal build.
std::span<const uint8_t> default_window_icon_png();

}  // namespace bv::app::tray
