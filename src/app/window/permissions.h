// The main window's permissions: which of the shell's own operations a page
// may call.
//
// Shell operations have dotted names ("window.minimize", "opener.open_url");
// the program's own commands have none and are not listed here. The table is
// fixed: every listed operation is granted to the window "main" for pages of
// the app's own scheme only, with the command scopes named by the grant. An
// operation the table does not list is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bv::app::window {

// The only origin with grants: pages served from the embedded assets.
inline constexpr std::string_view kLocalOrigin = "bv://localhost";
inline constexpr std::string_view kMainWindowLabel = "main";

// Command scopes referenced by grants. Both allow the same four folders.
enum class CommandScope { None = 0, RevealItem = 1, OpenPath = 2 };

struct Grant {
  std::string_view window_pattern;  // "main"
  CommandScope scope = CommandScope::None;
};

struct Decision {
  bool granted = false;
  std::vector<CommandScope> scopes;  // of the matching grants (granted only)
  std::string refusal;               // names the operation (refused only)
};

// Checks one call. `webview_label` is unused by the table (no grant names one).
Decision check_operation(std::string_view operation, std::string_view window_label, std::string_view webview_label,
                         std::string_view origin);

// Every granted operation, in table order (130).
std::vector<std::string_view> granted_operations();

// The refusal text for an operation.
std::string refusal_text(std::string_view operation);

}  // namespace bv::app::window
