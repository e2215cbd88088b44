// The page's theme as the host keeps it between starts, so the main window
// shows the right background before the page has drawn: the file
// "window-theme" in the app data folder holds "dark" or "light".
//
// Reading never fails: a missing or unreadable file, or any other content,
// is the light theme. Writing replaces the file whole (a temporary file
// renamed over it).
#pragma once

#include <filesystem>

#include "core/error.h"

namespace bv::app::window {

bool read_dark_theme(const std::filesystem::path& app_data_dir);
Status write_dark_theme(const std::filesystem::path& app_data_dir, bool dark);

}  // namespace bv::app::window
