# The product's logo compiled into bv_app as PNG bytes at the usual icon
# sizes (icons/hicolor/SIZExSIZE.png), reached through
# bv::app::tray::default_window_icon_png() and window_icon_pngs()
# (app/tray/default_icon.h).
set(BV_ICON_SIZES 16 24 32 48 64 128 256)
set(BV_ICON_TRAY_SIZE 64)
set(BV_ICON_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/default_window_icon.cpp)
set(BV_ICON_ARRAYS "")
set(BV_ICON_LIST "")
foreach(size ${BV_ICON_SIZES})
  set(png ${PROJECT_SOURCE_DIR}/icons/hicolor/${size}x${size}.png)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${png})
  file(READ ${png} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND BV_ICON_ARRAYS "const uint8_t kLogo${size}[] = {${bytes}};\n")
  string(APPEND BV_ICON_LIST "      {kLogo${size}, sizeof kLogo${size}},\n")
endforeach()
file(CONFIGURE OUTPUT ${BV_ICON_CPP} CONTENT [=[
// Generated from icons/hicolor by cmake/default_icon.cmake. Do not edit.
#include "app/tray/default_icon.h"

namespace bv::app::tray {
namespace {
@BV_ICON_ARRAYS@
}  // namespace
std::span<const uint8_t> default_window_icon_png() { return {kLogo@BV_ICON_TRAY_SIZE@, sizeof kLogo@BV_ICON_TRAY_SIZE@}; }
std::vector<std::span<const uint8_t>> window_icon_pngs() {
  return {
@BV_ICON_LIST@  };
}
}  // namespace bv::app::tray
]=] @ONLY)
target_sources(bv_app PRIVATE ${BV_ICON_CPP})
