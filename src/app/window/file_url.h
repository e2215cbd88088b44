// Local files for the page: "bvfile://localhost/<percent-encoded absolute
// path>". Only regular files below the app's `files` folder are served; any
// other path, or one that cannot be resolved, is refused (status 403).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace bv::app::window {

inline constexpr std::string_view kFileUrlPrefix = "bvfile://localhost/";

// The URL of a local path, as the page's convertFileSrc makes it (every byte
// but A-Z a-z 0-9 - _ . ! ~ * ' ( ) percent-encoded, "/" included).
std::string file_url_for(const std::filesystem::path& path);

// Percent-decodes `text`. Fails on a malformed escape or an encoded NUL.
Result<std::string> percent_decode(std::string_view text);

// The canonical path that a request URL names, when it is a regular file
// strictly below the canonical `files_dir`. Query and fragment are ignored.
Result<std::filesystem::path> resolve_file_url(std::string_view url, const std::filesystem::path& files_dir);

}  // namespace bv::app::window
