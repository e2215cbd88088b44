// The start-at-login entry: an XDG autostart desktop file that launches this
// program with "--minimized".
#pragma once

#include <filesystem>
#include <string>

namespace bv::platform {

// $XDG_CONFIG_HOME/autostart/<application id>.desktop
std::filesystem::path autostart_entry_path(const std::filesystem::path& config_home);

// One argument of an Exec line, quoted where the desktop-entry rules ask for
// it ("%" doubled; reserved characters inside double quotes with ", `, $ and
// \ escaped).
std::string quote_exec_argument(const std::string& arg);

// The desktop file's text for `program`.
std::string autostart_entry_text(const std::filesystem::path& program);

}  // namespace bv::platform
