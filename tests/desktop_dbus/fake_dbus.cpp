/*
 * Gives the tests the other side of a D-Bus conversation: a service that owns a name and exports
 * one interface, a tray watcher built on it, and helpers that call the code under test from
 * outside. The service opens its own connection, registers its object and then claims its name.
 * Menu reading runs the gdbus tool as a child process and parses its printed reply back into a
 * GVariant. Setup failures throw, while failed calls return null or an empty list and fill the
 * error text if one was passed.
 */
#include "fake_dbus.h"

#include <stdexcept>
#include <vector>

namespace bv::testing {

// This opens a new connection each time, where g_bus_get_sync would hand back the one shared by
// the process, so the result is a peer with its own unique name. The message-bus flag makes GDBus
// send the Hello call that a bus requires first. The caller owns the returned reference.
GDBusConnection* new_bus_peer() {
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!address) throw std::runtime_error(err->message);
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_free(address);
  if (!conn) throw std::runtime_error(err->message);
  return conn;
}

FakeDbusService::FakeDbusService(std::string bus_name, std::string path, const char* xml, Handler handler,
                                 PropertyGetter properties)
    : name_(std::move(bus_name)),
      path_(std::move(path)),
      handler_(std::move(handler)),
      properties_(std::move(properties)) {
  conn_ = new_bus_peer();
  GError* err = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &err);
  if (!node) throw std::runtime_error(err->message);
  // The name is copied because node is released below. Just the first interface in the XML is
  // exported, so the XML must contain at least one.
  iface_ = node->interfaces[0]->name;
  // These C callbacks cannot capture, so the instance arrives as the user data given at
  // registration. The object must therefore keep its address until it is unregistered.
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
         GDBusMethodInvocation* call,
         gpointer self) { static_cast<FakeDbusService*>(self)->handler_(method, params, call); },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
         gpointer self) -> GVariant* {
        auto* s = static_cast<FakeDbusService*>(self);
        return s->properties_ ? s->properties_(name) : nullptr;
      },
      nullptr,
      {}};
  object_id_ =
      g_dbus_connection_register_object(conn_, path_.c_str(), node->interfaces[0], &vtable, this, nullptr, &err);
  g_dbus_node_info_unref(node);
  if (!object_id_) throw std::runtime_error(err->message);
  // The name is requested after the object is registered, so a client that sees the name appear
  // finds the object in place.
  GVariant* reply =
      g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", name_.c_str(), 4u /* do not queue */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  if (!reply) throw std::runtime_error(err->message);
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // A reply of 1 means this connection is now the primary owner. If another peer already holds the
  // name, the answer with this flag is 3.
  if (result != 1) throw std::runtime_error("name taken: " + name_);
}

FakeDbusService::~FakeDbusService() {
  g_dbus_connection_unregister_object(conn_, object_id_);
  g_dbus_connection_close_sync(conn_, nullptr, nullptr);
  g_object_unref(conn_);
}

void FakeDbusService::emit(const char* member, GVariant* params, const char* destination) {
  g_dbus_connection_emit_signal(conn_, destination, path_.c_str(), iface_.c_str(), member, params, nullptr);
  // The flush blocks until the signal has been written out, so a test can go straight on to wait
  // for its effect.
  g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
}

// Blocks the calling thread until the child exits. Do not call it on the thread whose main context
// has to answer the request, or the call will run into its 10 s timeout.
GVariant* gdbus_call(const std::vector<std::string>& args, std::string* error_text) {
  std::vector<std::string> full = {BV_GDBUS, "call", "--session", "--timeout", "10"};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of full, so full must not change before the spawn
  // returns.
  for (auto& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err_out = nullptr;
  gint status = 0;
  GError* err = nullptr;
  GVariant* value = nullptr;
  if (g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err_out, &status, &err) &&
      g_spawn_check_wait_status(status, nullptr)) {
    value = g_variant_parse(nullptr, out, nullptr, nullptr, &err);
    if (value) g_variant_ref_sink(value);
  }
  // A non-zero exit leaves err unset, because the status check gets no error pointer; the text
  // then comes from the tool's stderr alone.
  if (!value && error_text) *error_text = std::string(err ? err->message : "") + (err_out ? err_out : "");
  g_clear_error(&err);
  g_free(out);
  g_free(err_out);
  return value;
}

namespace {
// The property types declared here must match the variants built by the getter below.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";
}  // namespace

FakeWatcher::FakeWatcher()
    : service_(
          "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml,
          [this](const std::string& method, GVariant* params, GDBusMethodInvocation* call) {
            if (method == "RegisterStatusNotifierItem") {
              const gchar* s = nullptr;
              g_variant_get(params, "(&s)", &s);
              std::lock_guard<std::mutex> lock(mu_);
              items_.emplace_back(s);
            }
            // Both methods declare no results, so an empty reply is right for either; without a
            // reply the caller would wait for its timeout.
            g_dbus_method_invocation_return_value(call, nullptr);
          },
          [](const std::string& name) -> GVariant* {
            if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
            if (name == "ProtocolVersion") return g_variant_new_int32(0);
            return g_variant_new_strv(nullptr, 0);
          }) {}

std::vector<std::string> FakeWatcher::items() const {
  std::lock_guard<std::mutex> lock(mu_);
  return items_;
}

std::optional<std::string> FakeWatcher::registered() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (items_.empty()) return std::nullopt;
  return items_.back();
}

std::vector<MenuEntry> read_menu(const std::string& dest, std::string* error_text) {
  std::vector<MenuEntry> out;
  // The arguments ask for the root item 0, unlimited depth -1 and all properties. The "--" keeps
  // gdbus from reading -1 as an option.
  GVariant* layout = gdbus_call({"--dest", dest, "--object-path", "/MenuBar", "--method",
                                 "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"},
                                error_text);
  if (!layout) return out;
  // The reply is (revision, root) and an item is (id, properties, children), so index 1 is the
  // root and its index 2 the children, each boxed in a variant.
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry e;
    g_variant_get_child(child, 0, "i", &e.id);
    GVariant* props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label)) e.label = label;
    // A lookup that finds nothing leaves its target untouched, so an entry without the property
    // counts as enabled.
    gboolean enabled = TRUE;
    g_variant_lookup(props, "enabled", "b", &enabled);
    e.enabled = enabled;
    out.push_back(e);
    // The label was copied into e, so nothing kept points into these values once they are
    // released.
    for (GVariant* v : {props, child, boxed}) g_variant_unref(v);
  }
  for (GVariant* v : {children, root, layout}) g_variant_unref(v);
  return out;
}

}  // namespace bv::testing
