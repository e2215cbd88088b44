// The start-at-login entry: an XDG autostart desktop file that launches this
// program with "--minimized".
#pragma once

#include <filesystem>
#include <string>

namespace bv::app::window {

inline constexpr const char* kAutostartFileName = "com.brivane.desktop.desktop";

// $XDG_CONFIG_HOME/autostart/com.brivane.desktop.desktop
std::filesystem::path autostart_entry_path(const std::filesystem::path& config_home);

// One argument of an Exec line, quoted where the desktop-entry rules ask for
// it ("%" doubled; reserved characters inside double quotes with ", `, $ and
// \ escaped).
std::string quote_exec_argument(const std::string& arg);

// The desktop file's text for `program`.
std::string autostart_entry_text(const std::filesystem::path& program);

}  // namespace bv::app::window
