// The start-at-login entry: an XDG autostart desktop file that launches this
// program with "--minimized".
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"

namespace bv::platform {

// $XDG_CONFIG_HOME/autostart/<application id>.desktop
std::filesystem::path autostart_entry_path(const std::filesystem::path& config_home);

// One argument of an Exec line, quoted where the desktop-entry rules ask for
// it ("%" doubled; reserved characters inside double quotes with ", `, $ and
// \ escaped).
std::string quote_exec_argument(const std::string& arg);

// The desktop file's text for `program`.
std::string autostart_entry_text(const std::filesystem::path& program);

// Writes the entry below `config_home` for this program (its file as
// own_program_path resolves `self_link`: the installed program also after an
// update replaced it), or removes it. The file is replaced whole.
Status set_autostart_entry(const std::filesystem::path& config_home, bool enabled,
                           const std::filesystem::path& self_link = "/proc/self/exe");

}  // namespace bv::platform
