// XDG base folders (plain C++; no GLib).
#pragma once

#include <filesystem>

namespace bv::platform {

// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path xdg_data_home();
// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path xdg_config_home();
// The user's download folder: XDG_DOWNLOAD_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs ("$HOME/..." or absolute), else ~/Downloads.
std::filesystem::path xdg_download_dir();
// The user's home folder ($HOME, else the password database).
std::filesystem::path home_dir();

}  // namespace bv::platform
