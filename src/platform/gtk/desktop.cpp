// Start at login (an XDG autostart entry), the clipboard and the opener.
// Programs are started with an argument vector through GIO, never a shell.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "platform/gtk/components.h"
#include "platform/linux/autostart_entry.h"
#include "platform/linux/xdg.h"

namespace bv::platform {
namespace fs = std::filesystem;

namespace {

// Takes ownership of the GError: its message is copied before it is freed, so callers must not use
// or free it afterwards. A null error still gives a usable text.
Error gerror_text(GError* error, const std::string& context) {
  Error e(error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return std::move(e).context(context);
}

Status launch_default_for_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return gerror_text(error, "open " + uri);
  return {};
}

}  // namespace

Status autostart_set(bool enabled) { return set_autostart_entry(xdg_config_home(), enabled); }

Result<bool> autostart_get() {
  std::error_code ec;
  const bool exists = fs::is_regular_file(autostart_entry_path(xdg_config_home()), ec);
  // A missing entry is the normal "off" state and reads as false; other failures, such as a denied
  // permission, are reported.
  if (ec && ec != std::errc::no_such_file_or_directory) return Error(ec.message()).context("read start at login");
  return exists;
}

Status clipboard_set_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return Error("no clipboard");
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Null targets offer every format to a clipboard manager, so the text can outlive this process.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

Status open_url_with_default_handler(const std::string& url) { return launch_default_for_uri(url); }

Status open_path_with_default_handler(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  Status s = launch_default_for_uri(uri);
  g_free(uri);
  return s;
}

Status reveal_path_in_file_manager(const fs::path& path) {
  std::error_code ec;
  // A failed check also ends here, since exists then returns false.
  if (!fs::exists(path, ec)) return Error("No such file or directory: " + path.string());
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  // The file manager's own interface selects the item; without one the parent folder opens.
  GError* error = nullptr;
  // If the bus cannot be reached, the call below is skipped, so error is set at most once before
  // it is freed.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    const gchar* uris[] = {uri, nullptr};
    // Blocks for at most 2000 ms, and the no-auto-start flag keeps the bus from launching a file
    // manager just for this. A timeout, an error reply or an unowned name leaves result null and
    // leads to the fallback.
    GVariant* result =
        g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                    nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    g_object_unref(bus);
    if (result) {
      g_variant_unref(result);
      g_free(uri);
      return {};
    }
  }
  if (error) g_error_free(error);
  g_free(uri);
  // For /home/u/a.txt this opens /home/u with nothing selected. The earlier error is dropped, so
  // the caller sees only the outcome of this attempt.
  return open_path_with_default_handler(path.parent_path());
}

}  // namespace bv::platform
