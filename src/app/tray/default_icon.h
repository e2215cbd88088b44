// The application's default window icon: the product's logo, built into the
// program as PNG bytes from icons/hicolor. The tray shows it; the main
// window carries it at every built-in size.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace bv::app::tray {

// The logo at 64 x 64 (icons/hicolor/64x64.png); never empty.
std::span<const uint8_t> default_window_icon_png();

// The logo at 16, 24, 32, 48, 64, 128 and 256 pixels, smallest first.
std::vector<std::span<const uint8_t>> window_icon_pngs();

}  // namespace bv::app::tray
