# The default window icon: icons/icon.png compiled into bv_app as bytes,
# reached through bv::app::tray::default_window_icon_png() (app/tray/default_icon.h).
set(BV_ICON_PNG ${PROJECT_SOURCE_DIR}/icons/icon.png)
set(BV_ICON_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/default_window_icon.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BV_ICON_PNG})
file(READ ${BV_ICON_PNG} BV_ICON_HEX HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BV_ICON_BYTES "${BV_ICON_HEX}")
file(CONFIGURE OUTPUT ${BV_ICON_CPP} CONTENT [=[
// Generated from icons/icon.png by cmake/default_icon.cmake. Do not edit.
#include "app/tray/default_icon.h"

namespace bv::app::tray {
namespace {
const uint8_t kIconPng[] = {@BV_ICON_BYTES@};
}
std::span<const uint8_t> default_window_icon_png() { return {kIconPng, sizeof kIconPng}; }
}  // namespace bv::app::tray
]=] @ONLY)
target_sources(bv_app PRIVATE ${BV_ICON_CPP})
