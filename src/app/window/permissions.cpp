/*
 * Decides whether a page may call a named shell operation by looking the name up in a fixed table
 * of name and scope rows. A check walks the whole table; a row counts only when its name is equal
 * and the call comes from the main window and the local origin, and the scopes of the rows that
 * count are gathered into the decision. The list of granted names is read from the same table and
 * relies on rows of one operation standing next to each other. The table is constant, so calls
 * share no changing state.
 */
#include "app/window/permissions.h"

#include <array>

namespace bv::app::window {
namespace {

// One grant. The name is not a unique key: an operation may have several rows, each able to add
// its scope to the decision. The name views a string literal, which lives as long as the program,
// so views handed out from the table stay valid.
struct Row {
  std::string_view operation;
  CommandScope scope;
};

// Keeps the rows short; a row marked N grants its operation without adding a scope.
constexpr CommandScope N = CommandScope::None;

// Allowed operations by group: window 38, web view 4, events 4, application 9,
// paths 8, images 5, menus 22, tray 12, resources 1, start at login 3,
// clipboard 1, notifications 17, opener 3, updater 4. Revealing an item has
// two grants: one without scope and one with the reveal scope.
constexpr Row kRows[] = {
    // window: queries (27)
    {"window.activity_name", N},
    {"window.available_monitors", N},
    {"window.current_monitor", N},
    {"window.cursor_position", N},
    {"window.get_all_windows", N},
    {"window.inner_position", N},
    {"window.inner_size", N},
    {"window.is_always_on_top", N},
    {"window.is_closable", N},
    {"window.is_decorated", N},
    {"window.is_enabled", N},
    {"window.is_focused", N},
    {"window.is_fullscreen", N},
    {"window.is_maximizable", N},
    {"window.is_maximized", N},
    {"window.is_minimizable", N},
    {"window.is_minimized", N},
    {"window.is_resizable", N},
    {"window.is_visible", N},
    {"window.monitor_from_point", N},
    {"window.outer_position", N},
    {"window.outer_size", N},
    {"window.primary_monitor", N},
    {"window.scale_factor", N},
    {"window.scene_identifier", N},
    {"window.theme", N},
    {"window.title", N},
    // window: actions (11)
    {"window.close", N},
    {"window.destroy", N},
    {"window.hide", N},
    {"window.minimize", N},
    {"window.request_user_attention", N},
    {"window.set_theme", N},
    {"window.set_focus", N},
    {"window.show", N},
    {"window.start_dragging", N},
    {"window.toggle_maximize", N},
    {"window.internal_toggle_maximize", N},
    // web view (4)
    {"webview.get_all_webviews", N},
    {"webview.webview_position", N},
    {"webview.webview_size", N},
    {"webview.internal_toggle_devtools", N},
    // events (4)
    {"event.listen", N},
    {"event.unlisten", N},
    {"event.emit", N},
    {"event.emit_to", N},
    // application (9)
    {"app.version", N},
    {"app.name", N},
    {"app.framework_version", N},
    {"app.identifier", N},
    {"app.bundle_type", N},
    {"app.register_listener", N},
    {"app.remove_listener", N},
    {"app.supports_multiple_windows", N},
    {"app.exit", N},
    // paths (8)
    {"path.resolve_directory", N},
    {"path.resolve", N},
    {"path.normalize", N},
    {"path.join", N},
    {"path.dirname", N},
    {"path.extname", N},
    {"path.basename", N},
    {"path.is_absolute", N},
    // images (5)
    {"image.new", N},
    {"image.from_bytes", N},
    {"image.from_path", N},
    {"image.rgba", N},
    {"image.size", N},
    // menus (22)
    {"menu.new", N},
    {"menu.append", N},
    {"menu.prepend", N},
    {"menu.insert", N},
    {"menu.remove", N},
    {"menu.remove_at", N},
    {"menu.items", N},
    {"menu.get", N},
    {"menu.popup", N},
    {"menu.create_default", N},
    {"menu.set_as_app_menu", N},
    {"menu.set_as_window_menu", N},
    {"menu.set_as_help_menu_for_nsapp", N},
    {"menu.set_as_windows_menu_for_nsapp", N},
    {"menu.text", N},
    {"menu.set_text", N},
    {"menu.is_enabled", N},
    {"menu.set_enabled", N},
    {"menu.set_accelerator", N},
    {"menu.is_checked", N},
    {"menu.set_checked", N},
    {"menu.set_icon", N},
    // tray (12)
    {"tray.new", N},
    {"tray.get_by_id", N},
    {"tray.remove_by_id", N},
    {"tray.set_icon", N},
    {"tray.set_icon_as_template", N},
    {"tray.set_icon_with_as_template", N},
    {"tray.set_menu", N},
    {"tray.set_tooltip", N},
    {"tray.set_title", N},
    {"tray.set_visible", N},
    {"tray.set_temp_dir_path", N},
    {"tray.set_show_menu_on_left_click", N},
    // resources (1)
    {"resources.close", N},
    // start at login (3)
    {"autostart.enable", N},
    {"autostart.disable", N},
    {"autostart.is_enabled", N},
    // clipboard (1): writing text only
    {"clipboard.write_text", N},
    // desktop notifications (17)
    {"notification.notify", N},
    {"notification.show", N},
    {"notification.batch", N},
    {"notification.cancel", N},
    {"notification.get_pending", N},
    {"notification.get_active", N},
    {"notification.remove_active", N},
    {"notification.is_permission_granted", N},
    {"notification.request_permission", N},
    {"notification.check_permissions", N},
    {"notification.permission_state", N},
    {"notification.register_action_types", N},
    {"notification.create_channel", N},
    {"notification.delete_channel", N},
    {"notification.list_channels", N},
    {"notification.register_listener", N},
    {"notification.remove_listener", N},
    // opener (3 operations, 4 grants)
    {"opener.open_url", N},
    {"opener.open_path", CommandScope::OpenPath},
    {"opener.reveal_item_in_dir", N},
    {"opener.reveal_item_in_dir", CommandScope::RevealItem},
    // updater (4)
    {"updater.check", N},
    {"updater.download", N},
    {"updater.install", N},
    {"updater.download_and_install", N},
};

}  // namespace

// The router uses this text as well when it refuses a host command from another window or origin,
// so both kinds of refusal read alike: "window.close not allowed".
std::string refusal_text(std::string_view operation) { return std::string(operation) + " not allowed"; }

Decision check_operation(std::string_view operation, std::string_view window_label, std::string_view /*webview_label*/,
                         std::string_view origin) {
  Decision d;
  // The loop does not stop at the first match, since a later row of the same operation may still
  // add a scope.
  for (const Row& row : kRows) {
    // Names are compared whole and case-sensitively; the table has no wildcards, so each new
    // operation needs its own row.
    if (row.operation != operation) continue;
    // Every grant applies to the window "main" and to local pages alone.
    if (window_label != kMainWindowLabel || origin != kLocalOrigin) continue;
    d.granted = true;
    // None is left out, so a granted decision with an empty list means that no matching row
    // carries a scope.
    if (row.scope != CommandScope::None) d.scopes.push_back(row.scope);
  }
  // An unlisted name, another window and another origin all end here with the same text, which
  // does not tell the caller which condition failed.
  if (!d.granted) d.refusal = refusal_text(operation);
  return d;
}

std::vector<std::string_view> granted_operations() {
  std::vector<std::string_view> out;
  // Only the last name kept is compared, which is enough while rows of one operation are adjacent;
  // set apart, they would list the name twice. The empty test comes first because back() needs an
  // element.
  for (const Row& row : kRows)
    if (out.empty() || out.back() != row.operation) out.push_back(row.operation);
  return out;
}

}  // namespace bv::app::window
