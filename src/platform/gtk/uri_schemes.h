// The app's two URI schemes on a web context:
//   bv://localhost/<path>      the embedded assets (index.html for unknown paths)
//   bvfile://localhost/<path>  regular files below the app's `files` folder; 403 otherwise
// Both are registered secure and CORS-enabled.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace bv::platform {

inline constexpr const char* kAppScheme = "bv";
inline constexpr const char* kFileScheme = "bvfile";
inline constexpr const char* kAppOrigin = "bv://localhost";

// The log target of the window's lines, the files it is served included.
inline constexpr const char* kWindowTarget = "brivane_windows::window";

struct AppSchemes {
  // What the main window's description gives (see MainWindowSpec).
  std::function<std::optional<PageFile>(std::string_view path)> page_file;
  std::string content_security_policy;  // sent with every page of the app
  std::function<Result<PageFile>(std::string_view url, const std::filesystem::path& files_dir)> local_file;
  std::function<std::filesystem::path()> files_dir;
};

// `schemes` must outlive the context.
void register_app_schemes(WebKitWebContext* context, const AppSchemes* schemes);

// True for "bv://localhost" followed by "/", "?", "#" or nothing.
bool is_app_uri(const char* uri);

}  // namespace bv::platform
