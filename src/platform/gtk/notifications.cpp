// Desktop notifications over org.freedesktop.Notifications (GDBus).
//
// Our ids are the host's 32-bit notification ids; the server hands out its
// own. We keep both directions: ours -> server's, so that showing the same id
// again replaces the earlier notification (replaces_id), and server's ->
// ours, so that a click (ActionInvoked "default") reaches the host with our
// id. Every call is asynchronous: show() returns at once. Everything runs on
// the thread that created the object (the UI thread), whose main context
// receives the D-Bus replies and signals.
//
// Safety: the body is escaped when the server reads markup in it
// ("body-markup"), so service text cannot inject markup or links; signals
// are accepted only from the current owner of the server's bus name, so
// another client on the bus cannot fake a click.
#include <gio/gio.h>

#include <map>
#include <optional>
#include <set>

#include "build_config.h"
#include "platform/gtk/components.h"

namespace bv::platform {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerIface = "org.freedesktop.Notifications";
constexpr const char* kAppName = build::kProductName;
constexpr const char* kDefaultAction = "default";
constexpr const char* kDefaultActionLabel = "打开";

class FdoNotifications;

// Async callbacks hold a weak reference: the object may be gone when the
// server answers.
struct Anchor {
  FdoNotifications* self = nullptr;
};
using WeakAnchor = std::weak_ptr<Anchor>;

class FdoNotifications final : public GtkNotifications {
 public:
  FdoNotifications() : anchor_(std::make_shared<Anchor>(Anchor{this})) {}

  ~FdoNotifications() override {
    anchor_->self = nullptr;
    if (bus_) {
      if (action_sub_) g_dbus_connection_signal_unsubscribe(bus_, action_sub_);
      if (closed_sub_) g_dbus_connection_signal_unsubscribe(bus_, closed_sub_);
      g_object_unref(bus_);
    }
    if (watch_id_) g_bus_unwatch_name(watch_id_);
  }

  void show(NotificationSpec desc) override {
    if (auto connected = connect(); !connected.ok()) {
      if (desc.on_error) desc.on_error(connected.error());
      return;
    }
    if (!body_markup_) {
      // Capabilities not known yet: hold the notification until they are.
      held_.push_back(std::move(desc));
      ask_capabilities();
      return;
    }
    send_or_queue(std::move(desc));
  }

  Status set_click_handler(std::function<void(uint32_t)> handler) override {
    click_ = std::move(handler);
    return connect();
  }

 private:
  Status connect() {
    if (bus_) return {};
    GError* err = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus_) {
      Error e(err ? err->message : "no session bus");
      g_clear_error(&err);
      return e.context("connect to the session bus");
    }
    auto* weak = new WeakAnchor(anchor_);
    watch_id_ = g_bus_watch_name_on_connection(
        bus_, kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
          if (auto a = static_cast<WeakAnchor*>(data)->lock(); a && a->self) a->self->owner_appeared(owner);
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          if (auto a = static_cast<WeakAnchor*>(data)->lock(); a && a->self) a->self->owner_vanished();
        },
        weak, [](gpointer data) { delete static_cast<WeakAnchor*>(data); });
    action_sub_ = subscribe("ActionInvoked", &FdoNotifications::on_action_invoked);
    closed_sub_ = subscribe("NotificationClosed", &FdoNotifications::on_closed);
    return {};
  }

  using SignalMethod = void (FdoNotifications::*)(GVariant*);
  struct Subscription {
    WeakAnchor anchor;
    SignalMethod method;
  };

  guint subscribe(const char* member, SignalMethod method) {
    return g_dbus_connection_signal_subscribe(
        bus_, kServerName, kServerIface, member, kServerPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
           gpointer data) {
          auto* sub = static_cast<Subscription*>(data);
          auto a = sub->anchor.lock();
          if (!a || !a->self) return;
          // Only the server that owns the name speaks for it.
          if (!sender || !a->self->owner_ || a->self->owner_ != sender) return;
          (a->self->*(sub->method))(params);
        },
        new Subscription{anchor_, method}, [](gpointer data) { delete static_cast<Subscription*>(data); });
  }

  void owner_appeared(const char* owner) {
    const bool changed = owner_ && *owner_ != owner;
    owner_ = owner;
    if (changed) forget_server();
  }
  void owner_vanished() {
    owner_.reset();
    forget_server();
  }
  // A new or restarted server knows none of our earlier notifications.
  void forget_server() {
    server_by_ours_.clear();
    ours_by_server_.clear();
    body_markup_.reset();
  }

  void ask_capabilities() {
    if (asking_caps_) return;
    asking_caps_ = true;
    g_dbus_connection_call(
        bus_, kServerName, kServerPath, kServerIface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<WeakAnchor> weak(static_cast<WeakAnchor*>(data));
          GError* err = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
          auto a = weak->lock();
          if (a && a->self) a->self->on_capabilities(reply);
          if (reply) g_variant_unref(reply);
          g_clear_error(&err);
        },
        new WeakAnchor(anchor_));
  }

  void on_capabilities(GVariant* reply) {
    asking_caps_ = false;
    // Without an answer, assume the server reads markup: escaping is the
    // safe side.
    bool markup = true;
    if (reply) {
      markup = false;
      GVariantIter* caps = nullptr;
      g_variant_get(reply, "(as)", &caps);
      const gchar* cap = nullptr;
      while (g_variant_iter_next(caps, "&s", &cap))
        if (g_strcmp0(cap, "body-markup") == 0) markup = true;
      g_variant_iter_free(caps);
    }
    body_markup_ = markup;
    auto held = std::move(held_);
    held_.clear();
    for (auto& desc : held) send_or_queue(std::move(desc));
  }

  // One Notify call per id at a time: a second show of an id waits for the
  // server's id of the first, so that it replaces it.
  void send_or_queue(NotificationSpec desc) {
    const uint32_t ours = desc.id;
    if (in_flight_.contains(ours)) {
      queued_[ours] = std::move(desc);  // only the latest one matters
      return;
    }
    in_flight_.insert(ours);
    uint32_t replaces = 0;
    if (auto it = server_by_ours_.find(ours); it != server_by_ours_.end()) replaces = it->second;

    std::string body = desc.body;
    if (body_markup_.value_or(true)) {
      gchar* escaped = g_markup_escape_text(body.c_str(), -1);
      body = escaped;
      g_free(escaped);
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", kDefaultActionLabel);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* params = g_variant_new("(susssasa{sv}i)", kAppName, replaces, "", desc.summary.c_str(), body.c_str(),
                                     &actions, &hints, -1);

    struct Call {
      WeakAnchor anchor;
      uint32_t ours;
      std::function<void(const Error&)> on_error;
    };
    g_dbus_connection_call(
        bus_, kServerName, kServerPath, kServerIface, "Notify", params, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          GError* err = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
          std::optional<uint32_t> server_id;
          std::optional<Error> failure;
          if (reply) {
            guint32 id = 0;
            g_variant_get(reply, "(u)", &id);
            server_id = id;
            g_variant_unref(reply);
          } else {
            failure = Error(err ? err->message : "Notify failed");
          }
          g_clear_error(&err);
          auto a = call->anchor.lock();
          if (failure && call->on_error) call->on_error(*failure);
          if (a && a->self) a->self->on_notified(call->ours, server_id);
        },
        new Call{anchor_, ours, std::move(desc.on_error)});
  }

  void on_notified(uint32_t ours, std::optional<uint32_t> server_id) {
    in_flight_.erase(ours);
    if (server_id) {
      if (auto it = server_by_ours_.find(ours); it != server_by_ours_.end() && it->second != *server_id)
        ours_by_server_.erase(it->second);
      server_by_ours_[ours] = *server_id;
      ours_by_server_[*server_id] = ours;
    }
    if (auto next = queued_.find(ours); next != queued_.end()) {
      NotificationSpec desc = std::move(next->second);
      queued_.erase(next);
      send_or_queue(std::move(desc));
    }
  }

  void on_action_invoked(GVariant* params) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
    guint32 server_id = 0;
    const gchar* action = nullptr;
    g_variant_get(params, "(u&s)", &server_id, &action);
    if (g_strcmp0(action, kDefaultAction) != 0) return;
    auto it = ours_by_server_.find(server_id);
    if (it == ours_by_server_.end()) return;
    const uint32_t ours = it->second;
    if (click_) click_(ours);
  }

  void on_closed(GVariant* params) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
    guint32 server_id = 0, reason = 0;
    g_variant_get(params, "(uu)", &server_id, &reason);
    auto it = ours_by_server_.find(server_id);
    if (it == ours_by_server_.end()) return;
    if (auto back = server_by_ours_.find(it->second); back != server_by_ours_.end() && back->second == server_id)
      server_by_ours_.erase(back);
    ours_by_server_.erase(it);
  }

  std::shared_ptr<Anchor> anchor_;
  GDBusConnection* bus_ = nullptr;
  guint watch_id_ = 0;
  guint action_sub_ = 0;
  guint closed_sub_ = 0;
  std::optional<std::string> owner_;  // unique name of the server, while there is one
  std::optional<bool> body_markup_;   // known once the server answered GetCapabilities
  bool asking_caps_ = false;
  std::vector<NotificationSpec> held_;  // waiting for the capabilities
  std::function<void(uint32_t)> click_;
  std::map<uint32_t, uint32_t> server_by_ours_;
  std::map<uint32_t, uint32_t> ours_by_server_;
  std::set<uint32_t> in_flight_;
  std::map<uint32_t, NotificationSpec> queued_;
};

}  // namespace

std::unique_ptr<GtkNotifications> GtkNotifications::create() { return std::make_unique<FdoNotifications>(); }

}  // namespace bv::platform
