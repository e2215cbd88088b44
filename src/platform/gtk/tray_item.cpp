// The tray icon on Linux: a StatusNotifierItem with a com.canonical.dbusmenu
// menu (libdbusmenu-glib) on the session bus, registered with the
// StatusNotifierWatcher. While no watcher is on the bus (or the bus is
// missing), an XEmbed tray icon (GtkStatusIcon) with the same menu, tooltip
// and left click stands in; it goes away when a watcher appears and comes
// back when the watcher leaves.
//
// Three parts: XEmbedIcon, SniItem and SwitchingTray, which shows the XEmbed
// icon whenever the item is not registered with a watcher.
//
// Everything here runs on the UI thread: D-Bus calls arrive on its main
// context, and the platform posts the text changes to it.
//
// The item's "Title" and "XAyatanaLabel" carry the tray title (the pending
// count, or nothing); its tooltip title carries the tooltip text.
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "platform/gtk/components.h"

namespace bv::platform {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kTrayId = "bv-tray";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

Result<GdkPixbuf*> decode_png(const std::vector<uint8_t>& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* err = nullptr;
  if (!loader) return Error("no PNG loader");
  if (!gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err) || !gdk_pixbuf_loader_close(loader, &err)) {
    Error e(err ? err->message : "unreadable image");
    g_clear_error(&err);
    g_object_unref(loader);
    return e.context("decode the tray icon");
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  if (!pixbuf) return Error("decode the tray icon: no image");
  return pixbuf;
}

// The icon as StatusNotifierItem pixmaps: ARGB32 in network byte order.
GVariant* icon_pixmaps(GdkPixbuf* pixbuf) {
  GdkPixbuf* rgba =
      gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf) : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  const int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  std::vector<guchar> argb(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* p = pixels + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(x) * 4;
      guchar* q = argb.data() + (static_cast<size_t>(y) * w + x) * 4;
      q[0] = p[3];
      q[1] = p[0];
      q[2] = p[1];
      q[3] = p[2];
    }
  g_object_unref(rgba);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&b, "(ii@ay)", w, h,
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  return g_variant_ref_sink(g_variant_builder_end(&b));
}

// A GObject reference released with its holder.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
using PixbufRef = std::unique_ptr<GdkPixbuf, GObjectUnref>;

// What both tray forms share: the menu's items and what a choice does.
struct TrayModel {
  TraySpec desc;
  std::string tooltip;
  std::string title;

  // A disabled item does nothing.
  void choose(const std::string& id) const {
    for (const auto& item : desc.items)
      if (item.id == id && !item.enabled) return;
    if (desc.on_menu) desc.on_menu(std::string(id));
  }
  void activate() const {
    if (desc.on_activate) desc.on_activate();
  }
};

// The XEmbed tray icon (GtkStatusIcon) with a GTK menu of the same items.
//
// Each showing is a new status icon: show() creates it, hide() destroys it,
// and nothing re-realizes its window in between (no set_name, no
// set_visible). GtkStatusIcon realizes its window while it is constructed;
// unrealized and realized again before the first answer to its size request
// arrived, the GtkWindow carries that unanswered request over to the new
// window, GDK thaws the new window once too often, and the tray's mapping it
// prints a Gdk-CRITICAL. The icon's window keeps the program's own class.
class XEmbedIcon {
 public:
  XEmbedIcon(const TrayModel& model, GdkPixbuf* pixbuf) : model_(model), pixbuf_(pixbuf) {}
  ~XEmbedIcon() {
    hide();
    if (menu_) gtk_widget_destroy(menu_);
  }
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  void show() {
    if (!gdk_display_get_default()) return;  // no display: nothing can show it
    if (status_icon_) return;
    if (!menu_) build_menu();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    status_icon_ = gtk_status_icon_new_from_pixbuf(pixbuf_);
    G_GNUC_END_IGNORE_DEPRECATIONS
    texts_changed();
    g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(&XEmbedIcon::on_icon_release), this);
    g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(&XEmbedIcon::on_icon_popup), this);
  }
  void hide() {
    if (!status_icon_) return;
    if (menu_) gtk_menu_popdown(GTK_MENU(menu_));
    g_signal_handlers_disconnect_by_data(status_icon_, this);
    g_object_unref(status_icon_);
    status_icon_ = nullptr;
  }
  bool shown() const { return status_icon_ != nullptr; }

  void texts_changed() {
    if (!status_icon_) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(status_icon_, model_.tooltip.c_str());
    gtk_status_icon_set_title(status_icon_, model_.title.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  void set_item_text(const std::string& id, const std::string& text) {
    if (auto it = items_.find(id); it != items_.end()) gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
  }

 private:
  void build_menu() {
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const auto& item : model_.desc.items) {
      GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(mi, item.enabled);
      g_object_set_data_full(G_OBJECT(mi), "bv-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(mi, "activate", G_CALLBACK(&XEmbedIcon::on_item), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), mi);
      items_[item.id] = mi;
    }
    gtk_widget_show_all(menu_);
  }

  static gboolean on_icon_release(GtkStatusIcon*, GdkEventButton* event, gpointer self_ptr) {
    if (event->type != GDK_BUTTON_RELEASE || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    static_cast<XEmbedIcon*>(self_ptr)->model_.activate();
    return TRUE;
  }

  static void on_icon_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self_ptr) {
    auto* self = static_cast<XEmbedIcon*>(self_ptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(self->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  static void on_item(GtkMenuItem* mi, gpointer self_ptr) {
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "bv-id"));
    if (id) static_cast<XEmbedIcon*>(self_ptr)->model_.choose(id);
  }

  const TrayModel& model_;
  GdkPixbuf* pixbuf_;
  GtkStatusIcon* status_icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, GtkWidget*> items_;
};

// The StatusNotifierItem on the session bus, with its dbusmenu menu,
// registered with the StatusNotifierWatcher whenever one is on the bus.
// `on_registration` learns each change (registered or not).
class SniItem {
 public:
  SniItem(const TrayModel& model, GdkPixbuf* pixbuf, std::function<void(bool)> on_registration)
      : model_(model), pixmaps_(icon_pixmaps(pixbuf)), on_registration_(std::move(on_registration)) {}
  ~SniItem() {
    if (bus_) {
      if (watch_id_) g_bus_unwatch_name(watch_id_);
      if (own_id_) g_bus_unown_name(own_id_);
      if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
    }
    for (auto& [item, _] : menu_ids_) g_signal_handlers_disconnect_by_data(item, this);
    if (menu_server_) g_object_unref(menu_server_);
    if (menu_root_) g_object_unref(menu_root_);
    if (bus_) g_object_unref(bus_);
    g_variant_unref(pixmaps_);
  }
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  // Exports the item on `bus` (taking the reference) and starts watching
  // for the watcher.
  Status start(GDBusConnection* bus) {
    bus_ = bus;
    build_dbus_menu();
    GError* err = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &err);
    if (!node) {
      Error e(err ? err->message : "bad interface description");
      g_clear_error(&err);
      return e;
    }
    static const GDBusInterfaceVTable vtable = {&SniItem::on_method, &SniItem::on_get_property, nullptr, {}};
    object_id_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable, this, nullptr, &err);
    g_dbus_node_info_unref(node);
    if (!object_id_) {
      Error e(err ? err->message : "cannot export the tray item");
      g_clear_error(&err);
      return e;
    }
    static std::atomic<int> serial{0};
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    own_id_ = g_bus_own_name_on_connection(
        bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<SniItem*>(self)->on_name(true); },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<SniItem*>(self)->on_name(false); }, this,
        nullptr);
    watch_id_ = g_bus_watch_name_on_connection(
        bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          static_cast<SniItem*>(self)->on_watcher(true);
        },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<SniItem*>(self)->on_watcher(false); }, this,
        nullptr);
    return {};
  }

  bool registered() const { return registered_; }

  void tooltip_changed() { emit("NewToolTip", nullptr); }
  void title_changed() {
    emit("NewTitle", nullptr);
    emit("XAyatanaNewLabel", g_variant_new("(ss)", model_.title.c_str(), ""));
  }
  void set_item_text(const std::string& id, const std::string& text) {
    for (auto& [item, item_id] : menu_ids_)
      if (item_id == id) dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, text.c_str());
  }

 private:
  void build_dbus_menu() {
    menu_root_ = dbusmenu_menuitem_new_with_id(0);
    int next_id = 1;
    for (const auto& item : model_.desc.items) {
      DbusmenuMenuitem* mi = dbusmenu_menuitem_new_with_id(next_id++);
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
      dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
      g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&SniItem::on_dbusmenu_item), this);
      dbusmenu_menuitem_child_append(menu_root_, mi);
      menu_ids_.emplace_back(mi, item.id);
      g_object_unref(mi);  // the root holds it
    }
    menu_server_ = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(menu_server_, menu_root_);
  }

  static void on_dbusmenu_item(DbusmenuMenuitem* mi, guint, gpointer self_ptr) {
    auto* self = static_cast<SniItem*>(self_ptr);
    for (auto& [item, id] : self->menu_ids_)
      if (item == mi) {
        self->model_.choose(id);
        return;
      }
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<SniItem*>(self_ptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // A primary activation is the left click; the menu belongs to the host.
    if (g_strcmp0(method, "Activate") == 0) self->model_.activate();
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer self_ptr) {
    auto* self = static_cast<SniItem*>(self_ptr);
    const std::string_view p(name);
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(kTrayId);
    if (p == "Title" || p == "XAyatanaLabel") return g_variant_new_string(self->model_.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return g_variant_ref(self->pixmaps_);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap")
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (p == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           self->model_.tooltip.c_str(), "");
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");  // the name, theme path and guide properties
  }

  void emit(const char* signal, GVariant* params) {
    if (!bus_ || !object_id_) {
      if (params) g_variant_unref(g_variant_ref_sink(params));
      return;
    }
    g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemIface, signal, params, nullptr);
  }

  void on_name(bool acquired) {
    name_owned_ = acquired;
    if (acquired) register_with_watcher();
  }

  void on_watcher(bool present) {
    watcher_present_ = present;
    if (present) {
      register_with_watcher();
    } else {
      registered_ = false;
      on_registration_(false);
    }
  }

  void register_with_watcher() {
    if (!name_owned_ || !watcher_present_) return;
    g_dbus_connection_call(
        bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::weak_ptr<SniItem*>> weak(static_cast<std::weak_ptr<SniItem*>*>(data));
          GError* err = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
          g_clear_error(&err);
          if (auto self = weak->lock()) (*self)->on_registered(reply != nullptr);
          if (reply) g_variant_unref(reply);
        },
        new std::weak_ptr<SniItem*>(alive_));
  }

  void on_registered(bool ok) {
    registered_ = ok && watcher_present_;
    on_registration_(registered_);
  }

  const TrayModel& model_;
  GVariant* pixmaps_;
  std::function<void(bool)> on_registration_;
  std::shared_ptr<SniItem*> alive_ = std::make_shared<SniItem*>(this);

  GDBusConnection* bus_ = nullptr;
  std::string bus_name_;
  guint object_id_ = 0;
  guint own_id_ = 0;
  guint watch_id_ = 0;
  bool name_owned_ = false;
  bool watcher_present_ = false;
  bool registered_ = false;
  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* menu_root_ = nullptr;
  std::vector<std::pair<DbusmenuMenuitem*, std::string>> menu_ids_;
};

// The switcher: the StatusNotifierItem while a watcher has taken it, the
// XEmbed icon at every other time (no bus, no watcher, a refused
// registration).
class SwitchingTray final : public GtkTray {
 public:
  SwitchingTray(TraySpec desc, GdkPixbuf* pixbuf)
      : pixbuf_(pixbuf),
        model_{std::move(desc), {}, {}},
        xembed_(model_, pixbuf_.get()),
        sni_(model_, pixbuf_.get(), [this](bool registered) {
          if (registered) xembed_.hide();
          else xembed_.show();
        }) {
    model_.tooltip = model_.desc.tooltip;
    model_.title = model_.desc.title;
  }

  Status start() {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    g_clear_error(&err);
    if (!bus) {
      xembed_.show();  // no session bus: only the XEmbed icon can work
      return {};
    }
    return sni_.start(bus);
  }

  void set_tooltip(const std::string& tooltip) override {
    model_.tooltip = tooltip;
    sni_.tooltip_changed();
    xembed_.texts_changed();
  }

  void set_title(const std::string& title) override {
    model_.title = title;
    sni_.title_changed();
    xembed_.texts_changed();
  }

  void set_item_text(const std::string& id, const std::string& text) override {
    for (auto& item : model_.desc.items)
      if (item.id == id) item.text = text;
    sni_.set_item_text(id, text);
    xembed_.set_item_text(id, text);
  }

  TrayHost host() const override {
    if (sni_.registered()) return TrayHost::StatusNotifier;
    return xembed_.shown() ? TrayHost::XEmbed : TrayHost::None;
  }

 private:
  // Declared in this order: the forms go before the model and the icon they use.
  PixbufRef pixbuf_;
  TrayModel model_;
  XEmbedIcon xembed_;
  SniItem sni_;
};

}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(TraySpec desc) {
  auto pixbuf = decode_png(desc.icon_png);
  if (!pixbuf.ok()) return std::move(pixbuf).error();
  auto tray = std::make_unique<SwitchingTray>(std::move(desc), *pixbuf);
  if (auto started = tray->start(); !started.ok()) return std::move(started).error();
  return std::unique_ptr<GtkTray>(std::move(tray));
}

}  // namespace bv::platform
