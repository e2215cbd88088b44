// The opener's scopes: the URL patterns of opening a URL and the folders
// below which a path may be opened.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace bv::app::window {

// Glob match, case-sensitive; "*" matches any run of characters, "/"
// included. No other character is special.
bool glob_match(std::string_view pattern, std::string_view text);

// "mailto:*", "tel:*", "http://*", "https://*".
const std::vector<std::string_view>& opener_url_patterns();

// Ok when the URL matches one of the opener's patterns and holds no control
// character; otherwise an error that names the URL.
Status check_open_url(std::string_view url);

// The four folders of the path scopes: $APPDATA, $APPLOCALDATA, $DOWNLOAD,
// $TEMP. On this desktop the application's data and local data share one
// folder.
struct ScopeRoots {
  std::vector<std::filesystem::path> roots;
};

// The roots for an application data folder: it, the user's download folder
// (XDG user dirs) and the temporary folder.
ScopeRoots default_scope_roots(const std::filesystem::path& app_data_dir);

// Ok with the canonical path when `path` exists and lies strictly below one
// of the roots once symbolic links and ".." are resolved on both sides;
// otherwise an error that names the path.
Result<std::filesystem::path> check_open_path(const std::filesystem::path& path, const ScopeRoots& roots);

// True when `canonical_path` lies strictly below `canonical_root`
// (component-wise, both already canonical).
bool is_strictly_below(const std::filesystem::path& canonical_path, const std::filesystem::path& canonical_root);

}  // namespace bv::app::window
