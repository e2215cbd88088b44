// The main window: an undecorated, transparent GTK window holding one web
// view that shows the app's own pages, with the page bridge.
//
// Invariants:
// - The main frame only ever shows pages of bv://localhost; any other
//   navigation is refused, and links or new windows go to the opener (which
//   checks the URL) instead.
// - The bridge answers only calls that carry this window's token (the
//   document-start script of the top frame holds it) while the main frame
//   shows an app page; every call is answered exactly once, on the UI thread.
// - Events reach the page in the order emit() is called; the payload is an
//   argument of the dispatch function, never part of script text.
// - Until the page reports that it has drawn (set_theme), the window paints
//   the background of the page's last theme under the web view, so its first
//   frame is never an empty (black or see-through) one; afterwards the page
//   alone paints it, transparent where the page is.
// - The page's alert, confirm and prompt are answered by the host's own modal
//   dialog over this window (the title and buttons the window was given; Escape declines,
//   Enter accepts), one at a time; WebKit's own dialog is never shown.
#include <gtk/gtk.h>
#include <openssl/rand.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "core/log/log.h"
#include "core/text/text.h"
#include "platform/gtk/bridge_script.h"
#include "platform/gtk/components.h"
#include "platform/gtk/uri_schemes.h"

namespace bv::platform {
namespace {

// Width of the invisible band along the window's edges that resizes it.
constexpr int kResizeBorder = 6;

// The page's window background (its --bg) in each theme, as 0xRRGGBB.
constexpr unsigned kLightBackground = 0xedf1f7;
constexpr unsigned kDarkBackground = 0x12151c;

std::string random_token() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    for (auto& b : raw) b = static_cast<unsigned char>(g_random_int_range(0, 256));
  }
  return text::hex(raw, sizeof raw);
}

std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

// The UTF-8 bytes of a JS string value.
std::string string_of(JSCValue* v) {
  GBytes* bytes = jsc_value_to_string_as_bytes(v);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

std::string string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (v && jsc_value_is_string(v)) out = string_of(v);
  if (v) g_object_unref(v);
  return out;
}

// A page call as the bridge script sends it: one text "token\nname\nargs"
// (one value to carry across, three strings to read otherwise), or, for a name
// holding a line feed, the record {t, n, a}. The token is compared where it
// lies in the message's bytes; only the name and the arguments are copied out.
struct CallMessage {
  bool allowed = false;  // well formed and carrying `token`
  std::string name, args;
};

CallMessage read_call(JSCValue* value, std::string_view token) {
  CallMessage m;
  if (jsc_value_is_string(value)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const std::string_view text(data ? data : "", data ? size : 0);
    const size_t a = text.find('\n');
    const size_t b = a == std::string_view::npos ? a : text.find('\n', a + 1);
    if (b != std::string_view::npos) {
      m.allowed = text.substr(0, a) == token;
      m.name.assign(text.substr(a + 1, b - a - 1));
      m.args.assign(text.substr(b + 1));
    }
    g_bytes_unref(bytes);
  } else if (jsc_value_is_object(value)) {
    m.allowed = string_property(value, "t") == token;
    m.name = string_property(value, "n");
    m.args = string_property(value, "a");
  }
  return m;
}

// One pending page call. Answered at most once; a call dropped without an
// answer is refused when the last copy of its reply goes away.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string name)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        name_(std::move(name)) {}
  ~PendingReply() {
    if (!answered_.exchange(true)) post(false, "Command " + name_ + " was dropped without an answer");
    else release(reply_, context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(bool ok, std::string text) {
    if (answered_.exchange(true)) return;
    post(ok, std::move(text));
    reply_ = nullptr;
    context_ = nullptr;
  }

 private:
  struct Answer {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    bool ok;
    std::string text;
  };
  static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
    if (reply) webkit_script_message_reply_unref(reply);
    if (context) g_object_unref(context);
  }
  // A result goes back as one string, the result's JSON text (one value for
  // WebKit to carry across, the cheapest kind); a refusal as the reply's
  // error message, which rejects the page's promise with that text.
  static void deliver(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, std::string text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) text = valid_utf8(text);
    if (ok) {
      // The text moves into the bytes the page's string is made from: no copy.
      auto* owned = new std::string(std::move(text));
      GBytes* bytes = g_bytes_new_with_free_func(
          owned->data(), owned->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, owned);
      JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      g_bytes_unref(bytes);
    } else {
      // A C string: a NUL inside the text, which would cut it short, becomes U+FFFD.
      for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 3))
        text.replace(at, 1, "\xEF\xBF\xBD");
      webkit_script_message_reply_return_error_message(reply, text.c_str());
    }
    release(reply, context);
  }
  // Runs the answer on the UI thread: inline there, else queued to it.
  void post(bool ok, std::string text) {
    if (g_main_context_is_owner(g_main_context_default())) {
      deliver(reply_, context_, ok, std::move(text));
      return;
    }
    auto* a = new Answer{reply_, context_, ok, std::move(text)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* a = static_cast<Answer*>(p);
          deliver(a->reply, a->context, a->ok, std::move(a->text));
          return G_SOURCE_REMOVE;
        },
        a, [](gpointer p) { delete static_cast<Answer*>(p); });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string name_;
  std::atomic<bool> answered_{false};
};

class WebWindow final : public GtkMainWindow {
 public:
  WebWindow(const MainWindowSpec& desc, Callbacks cb)
      : spec_(desc), cb_(std::move(cb)), token_(random_token()), dark_(desc.dark_theme) {
    schemes_.page_file = desc.page_file;
    schemes_.content_security_policy = desc.content_security_policy;
    schemes_.local_file = desc.local_file;
    schemes_.files_dir = cb_.files_dir;
  }

  ~WebWindow() override {
    if (window_) gtk_widget_destroy(window_);
    if (context_) g_object_unref(context_);
  }

  Status build() {
    build_window();
    build_web_view();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    const std::string page = spec_.page.empty() || spec_.page == "index.html" ? "" : spec_.page;
    webkit_web_view_load_uri(view_, (std::string(kAppOrigin) + "/" + page).c_str());
    // The window is created visible.
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }

  void show() override {
    gtk_widget_show_all(window_);
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }
  void hide() override { gtk_widget_hide(window_); }
  bool visible() const override { return gtk_widget_get_visible(window_); }
  void minimize() override { gtk_window_iconify(GTK_WINDOW(window_)); }
  void toggle_maximize() override {
    if (maximized()) gtk_window_unmaximize(GTK_WINDOW(window_));
    else gtk_window_maximize(GTK_WINDOW(window_));
  }
  bool maximized() const override { return gtk_window_is_maximized(GTK_WINDOW(window_)); }
  void start_dragging() override {
    int x = press_x_, y = press_y_;
    if (!press_time_) pointer_position(x, y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, press_time_ ? press_time_ : GDK_CURRENT_TIME);
  }
  void request_user_attention(bool on) override { gtk_window_set_urgency_hint(GTK_WINDOW(window_), on); }
  void set_theme(bool dark) override {
    dark_ = dark;
    set_server_background();
    if (page_drawn_) return;
    page_drawn_ = true;
    gtk_widget_queue_draw(window_);
  }

  void emit(std::string_view event, const std::string& payload_json) override {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "e", g_variant_new_string(valid_utf8(std::string(event)).c_str()));
    g_variant_dict_insert_value(&args, "p", g_variant_new_string(valid_utf8(payload_json).c_str()));
    webkit_web_view_call_async_javascript_function(view_, kDispatchEventBody, -1, g_variant_dict_end(&args), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  }

 private:
  void build_window() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, spec_.title.c_str());
    gtk_window_set_default_size(w, spec_.width, spec_.height);
    GdkGeometry hints{};
    hints.min_width = spec_.min_width;
    hints.min_height = spec_.min_height;
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(w, spec_.decorations);
    set_icons(w);
    gtk_window_set_resizable(w, TRUE);
    if (spec_.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    if (spec_.transparent) {
      GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_));
      if (rgba) gtk_widget_set_visual(window_, rgba);
      gtk_widget_set_app_paintable(window_, TRUE);
    }
    // Runs before the window's own drawing and its children's (the web view).
    g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                       static_cast<WebWindow*>(self)->paint_until_page_drawn(cr);
                       return FALSE;
                     }),
                     this);
    // The display server fills the window with its background the moment it
    // maps, before GTK's first drawing: that fill is the theme's too.
    g_signal_connect_after(
        window_, "realize",
        G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<WebWindow*>(self)->set_server_background(); }), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       auto* me = static_cast<WebWindow*>(self);
                       if (me->cb_.close_requested) me->cb_.close_requested();
                       return TRUE;  // the window is never closed or destroyed
                     }),
                     this);
    g_signal_connect(window_, "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer self) -> gboolean {
                       static_cast<WebWindow*>(self)->geometry_changed(e->width, e->height);
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventWindowState*, gpointer self) -> gboolean {
                       static_cast<WebWindow*>(self)->geometry_changed(gtk_widget_get_allocated_width(w),
                                                                       gtk_widget_get_allocated_height(w));
                       return FALSE;
                     }),
                     this);
  }

  GdkRGBA theme_background() const {
    const unsigned rgb = dark_ ? kDarkBackground : kLightBackground;
    return GdkRGBA{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
  }

  void paint_until_page_drawn(cairo_t* cr) const {
    if (page_drawn_) return;
    const GdkRGBA c = theme_background();
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, c.red, c.green, c.blue);
    cairo_paint(cr);
    cairo_restore(cr);
  }

  // GDK's only way to set the server-side background is deprecated in GTK 3
  // (GTK itself draws everything), yet it is what shows before GTK draws.
  void set_server_background() const {
    GdkWindow* w = gtk_widget_get_window(window_);
    if (!w) return;
    const GdkRGBA c = theme_background();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(w, &c);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // The window's icon at every size the window was given; undecodable ones are skipped.
  void set_icons(GtkWindow* w) {
    GList* icons = nullptr;
    for (const auto& png : spec_.icon_pngs) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
      if (!loader) continue;
      if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
          icons = g_list_append(icons, g_object_ref(pixbuf));
      } else {
        gdk_pixbuf_loader_close(loader, nullptr);
      }
      g_object_unref(loader);
    }
    if (!icons) return;
    gtk_window_set_icon_list(w, icons);
    g_list_free_full(icons, g_object_unref);
  }

  void build_web_view() {
    const std::filesystem::path data = cb_.app_data_dir ? cb_.app_data_dir() : std::filesystem::path();
    WebKitWebsiteDataManager* manager =
        data.empty()
            ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new("base-data-directory", (data / "webview" / "data").c_str(),
                                              "base-cache-directory", (data / "webview" / "cache").c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    register_app_schemes(context_, &schemes_);
    if (cb_.automation) allow_automation();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script(token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
                     G_CALLBACK(&WebWindow::on_message), this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                         "is-controlled-by-automation", cb_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    if (spec_.transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view_, &clear);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // window.open reaches the navigation policy, which hands the URL to the opener.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, g_getenv("BV_WEBVIEW_DEVTOOLS") != nullptr);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(&WebWindow::on_script_dialog), this);
    if (cb_.automation) watch_automation_close();
    g_signal_connect(view_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer self) -> GtkWidget* {
                       // No second web view, ever: window.open goes to the opener.
                       const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                       static_cast<WebWindow*>(self)->hand_to_opener(uri);
                       return nullptr;
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
                       log::error(kWindowTarget, "web process terminated", {{"reason", std::to_string(reason)}});
                       webkit_web_view_reload(v);
                     }),
                     nullptr);
    gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&WebWindow::on_button_press), this);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&WebWindow::on_motion), this);
  }

  // ---- automation (real-window tests)

  // The session's browsing context is the main window's web view; when the
  // session ends, WebKit closes that view and the program ends with it.
  void allow_automation() {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       log::info(kWindowTarget, "automation session started");
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer me) -> WebKitWebView* {
                                          return static_cast<WebWindow*>(me)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }

  void watch_automation_close() {
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       log::info(kWindowTarget, "automation session ended");
                       auto* me = static_cast<WebWindow*>(self);
                       if (me->cb_.automation_ended) me->cb_.automation_ended();
                     }),
                     this);
  }

  // ---- page calls

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    CallMessage call = read_call(value, self->token_);
    std::string name = std::move(call.name);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), name);
    if (!call.allowed || !is_app_uri(webkit_web_view_get_uri(self->view_))) {
      pending->answer(false, (name.empty() ? std::string("call") : name) + " not allowed");
      return TRUE;
    }
    std::string args = std::move(call.args);
    if (args.empty()) args = "{}";
    if (!self->cb_.page_call) {
      pending->answer(false, not_found_text(name));
      return TRUE;
    }
    self->cb_.page_call(PageCall{std::move(name), std::move(args), spec_label(self), kAppOrigin},
                        [pending](bool ok, std::string text) { pending->answer(ok, std::move(text)); });
    return TRUE;
  }
  static std::string spec_label(const WebWindow* self) { return self->spec_.label; }

  // ---- navigation

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    const bool link = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (link) self->hand_to_opener(uri);
    else log::warn(kWindowTarget, "navigation refused", {{"url", uri ? uri : ""}});
    return TRUE;
  }

  // A link or new window of an app page: handed to the opener as the page's
  // own call, so that its permission and URL checks apply.
  void hand_to_opener(const char* uri) {
    if (!uri || is_app_uri(uri) || !is_app_uri(webkit_web_view_get_uri(view_)) || !cb_.page_call) {
      log::warn(kWindowTarget, "navigation refused", {{"url", uri ? uri : ""}});
      return;
    }
    const std::string url = uri;
    const nlohmann::json args = {{"url", url}};
    cb_.page_call(PageCall{"opener.open_url", args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                           spec_.label, kAppOrigin},
                  [url](bool ok, std::string text) {
                    if (!ok) log::warn(kWindowTarget, "link not opened", {{"url", url}, {"error", text}});
                  });
  }

  // ---- the page's alert, confirm and prompt

  // Shows the host's dialog and answers WebKit once the user has: accept
  // (Enter, or the accept button) confirms and hands over the prompt's text;
  // Escape, the decline button or closing the dialog declines. The page
  // waits meanwhile; the main loop keeps running.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM &&
        type != WEBKIT_SCRIPT_DIALOG_PROMPT)
      return FALSE;  // leaving the page: WebKit's own question
    const auto& texts = self->spec_.dialogs;
    GtkWidget* dialog = gtk_dialog_new();
    GtkWindow* dw = GTK_WINDOW(dialog);
    gtk_window_set_title(dw, texts.title.c_str());
    gtk_window_set_transient_for(dw, GTK_WINDOW(self->window_));
    gtk_window_set_modal(dw, TRUE);
    gtk_window_set_destroy_with_parent(dw, TRUE);
    gtk_window_set_position(dw, GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_resizable(dw, FALSE);
    gtk_window_set_skip_taskbar_hint(dw, TRUE);
    gtk_window_set_type_hint(dw, GDK_WINDOW_TYPE_HINT_DIALOG);

    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(content), 16);
    gtk_box_set_spacing(GTK_BOX(content), 12);
    GtkWidget* label = gtk_label_new(valid_utf8(webkit_script_dialog_get_message(request)).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_box_pack_start(GTK_BOX(content), label, TRUE, TRUE, 0);
    GtkWidget* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
      entry = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(request));
      gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
      gtk_box_pack_start(GTK_BOX(content), entry, FALSE, FALSE, 0);
    }
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
      gtk_dialog_add_button(GTK_DIALOG(dialog), texts.decline.c_str(), GTK_RESPONSE_CANCEL);
    GtkWidget* accept = gtk_dialog_add_button(GTK_DIALOG(dialog), texts.accept.c_str(), GTK_RESPONSE_OK);
    gtk_widget_set_can_default(accept, TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(entry ? entry : accept);

    webkit_script_dialog_ref(request);
    g_object_set_data(G_OBJECT(dialog), "bv-entry", entry);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       auto* req = static_cast<WebKitScriptDialog*>(data);
                       const bool accepted = response == GTK_RESPONSE_OK;
                       const WebKitScriptDialogType t = webkit_script_dialog_get_dialog_type(req);
                       if (t == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                         webkit_script_dialog_confirm_set_confirmed(req, accepted);
                       } else if (t == WEBKIT_SCRIPT_DIALOG_PROMPT && accepted) {
                         // A declined prompt sets no text: the page gets null.
                         auto* e = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "bv-entry"));
                         if (e) webkit_script_dialog_prompt_set_text(req, gtk_entry_get_text(GTK_ENTRY(e)));
                       }
                       // Answered once: a later response (the destroy below) finds no request.
                       g_signal_handlers_disconnect_matched(d, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, req);
                       webkit_script_dialog_close(req);
                       webkit_script_dialog_unref(req);
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     request);
    return TRUE;
  }

  // ---- moving and resizing an undecorated window

  void pointer_position(int& x, int& y) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  }

  bool edge_at(double x, double y, GdkWindowEdge& edge) const {
    if (!gtk_window_get_resizable(GTK_WINDOW(window_)) || gtk_window_is_maximized(GTK_WINDOW(window_))) return false;
    const int w = gtk_widget_get_allocated_width(window_), h = gtk_widget_get_allocated_height(window_);
    const bool left = x < kResizeBorder, right = x >= w - kResizeBorder;
    const bool top = y < kResizeBorder, bottom = y >= h - kResizeBorder;
    if (top && left) edge = GDK_WINDOW_EDGE_NORTH_WEST;
    else if (top && right) edge = GDK_WINDOW_EDGE_NORTH_EAST;
    else if (bottom && left) edge = GDK_WINDOW_EDGE_SOUTH_WEST;
    else if (bottom && right) edge = GDK_WINDOW_EDGE_SOUTH_EAST;
    else if (top) edge = GDK_WINDOW_EDGE_NORTH;
    else if (bottom) edge = GDK_WINDOW_EDGE_SOUTH;
    else if (left) edge = GDK_WINDOW_EDGE_WEST;
    else if (right) edge = GDK_WINDOW_EDGE_EAST;
    else return false;
    return true;
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    if (e->type != GDK_BUTTON_PRESS || e->button != 1) return FALSE;
    // Remembered for a drag the page may ask for right after this press.
    self->press_x_ = static_cast<int>(e->x_root);
    self->press_y_ = static_cast<int>(e->y_root);
    self->press_time_ = e->time;
    GdkWindowEdge edge;
    if (!self->edge_at(e->x, e->y, edge)) return FALSE;
    gtk_window_begin_resize_drag(GTK_WINDOW(self->window_), edge, 1, self->press_x_, self->press_y_, e->time);
    return TRUE;
  }

  static gboolean on_motion(GtkWidget* widget, GdkEventMotion* e, gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    GdkWindowEdge edge;
    const bool on_edge = self->edge_at(e->x, e->y, edge);
    if (!on_edge && !self->edge_cursor_) return FALSE;
    static constexpr const char* kCursors[] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                               "e-resize",  "sw-resize", "s-resize",  "se-resize"};
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (on_edge) {
      GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), kCursors[edge]);
      gdk_window_set_cursor(gdk_window, cursor);
      if (cursor) g_object_unref(cursor);
    } else {
      gdk_window_set_cursor(gdk_window, nullptr);
    }
    self->edge_cursor_ = on_edge;
    return on_edge;
  }

  void geometry_changed(int width, int height) {
    const bool max = maximized();
    if (width == last_width_ && height == last_height_ && max == last_maximized_) return;
    last_width_ = width;
    last_height_ = height;
    last_maximized_ = max;
    emit("window_resized", "null");
  }

  MainWindowSpec spec_;
  Callbacks cb_;
  std::string token_;
  AppSchemes schemes_;
  GtkWidget* window_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
  bool edge_cursor_ = false;
  int last_width_ = -1, last_height_ = -1;
  bool last_maximized_ = false;
  bool dark_ = false;        // the theme whose background the window paints
  bool page_drawn_ = false;  // the page has drawn: the window paints nothing of its own
};

}  // namespace

Result<std::unique_ptr<GtkMainWindow>> GtkMainWindow::create(const MainWindowSpec& desc, Callbacks callbacks) {
  if (!gdk_display_get_default()) return Error("no display to show the window on");
  auto window = std::make_unique<WebWindow>(desc, std::move(callbacks));
  Status built = window->build();
  if (!built.ok()) return std::move(built).error();
  return std::unique_ptr<GtkMainWindow>(std::move(window));
}

}  // namespace bv::platform
