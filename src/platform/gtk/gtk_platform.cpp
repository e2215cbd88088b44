/*
 * Runs the GTK application and its main loop, and passes window, tray, notification and desktop
 * requests to the code that carries them out. run() notes the UI thread and enters the
 * application; the first command line takes a hold and calls the ready task, and later ones come
 * from other launches. request_exit(), emit() and show_notification() go through run_on_ui(),
 * while the window and tray calls act on the caller's thread and so belong on the UI thread. On
 * exit, the shutdown signal releases the instance name if a restart was requested.
 */
#include "platform/gtk/gtk_platform.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>

#include "platform/gtk/components.h"
#include "platform/linux/xdg.h"

namespace bv::platform {

GtkPlatform::GtkPlatform(GtkPlatformOptions options) : options_(std::move(options)) {}

GtkPlatform::~GtkPlatform() {
  // Null if run() was never called. The window, tray and notifications are members, so they are
  // destroyed after this reference is dropped.
  if (app_) g_object_unref(app_);
}

int GtkPlatform::on_command_line(GtkApplication* app, void* cmdline, void* self_ptr) {
  auto* self = static_cast<GtkPlatform*>(self_ptr);
  auto* cl = static_cast<GApplicationCommandLine*>(cmdline);
  if (!self->activated_) {
    // Our own launch: the loop is running now.
    self->activated_ = true;
    // The main window is a plain toplevel that is never added to the application, so without this
    // hold nothing would keep the loop running.
    g_application_hold(G_APPLICATION(app));
    // The session ending (or Ctrl+C) asks the loop to exit like the tray's
    // quit does, so the graceful shutdown runs and the log is written out.
    for (int sig : {SIGTERM, SIGINT}) {
      // GLib calls this from the main loop, not in signal context, so the exit code may do
      // ordinary work.
      g_unix_signal_add(
          sig,
          [](gpointer p) -> gboolean {
            static_cast<GtkPlatform*>(p)->request_exit(0);
            return G_SOURCE_REMOVE;
          },
          self);
    }
    // The startup signal has already run, so windows created by this task get the class set there.
    if (self->on_ready_) self->on_ready_();
    return 0;
  }
  // Another launch handed over to us; it ends with status 0.
  std::vector<std::string> args;
  int argc = 0;
  // The array is a copy that we must free, and it includes the program name: "app --x" arrives as
  // two entries.
  gchar** argv = g_application_command_line_get_arguments(cl, &argc);
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  if (self->second_instance_handler_) self->second_instance_handler_(std::move(args));
  return 0;
}

// An activation without a command line needs no action, but GApplication warns when the signal has
// no handler.
void GtkPlatform::on_activate(GtkApplication*, void*) {}

int GtkPlatform::run(Task on_ready) {
  ui_thread_ = std::this_thread::get_id();
  on_ready_ = std::move(on_ready);
  // The windows' class (both halves) is the application id, so desktops
  // match them to the desktop entry of that name, which declares it as
  // StartupWMClass. The name is set before GTK starts, which would take the
  // program file's instead; the class once GTK has started, which would
  // capitalise it.
  g_set_prgname(options_.app_id.c_str());
  // The flag makes a later launch send its arguments to the primary instance, where they arrive as
  // another command-line signal.
  app_ = gtk_application_new(options_.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                     gdk_set_program_class(static_cast<GtkPlatform*>(self)->options_.app_id.c_str());
                   }),
                   this);
  // A restart gives up the single-instance name while the application is
  // still registered on the bus (it no longer is once the run returns), so
  // the program started next becomes the primary instance.
  g_signal_connect(app_, "shutdown", G_CALLBACK(+[](GApplication*, gpointer self_ptr) {
                     auto* self = static_cast<GtkPlatform*>(self_ptr);
                     if (self->restart_) self->release_instance();
                   }),
                   this);
  g_signal_connect(app_, "command-line", G_CALLBACK(&GtkPlatform::on_command_line), this);
  g_signal_connect(app_, "activate", G_CALLBACK(&GtkPlatform::on_activate), this);
  std::vector<char*> argv;
  for (auto& a : options_.argv) argv.push_back(a.data());
  int status = g_application_run(G_APPLICATION(app_), static_cast<int>(argv.size()), argv.data());
  // If our own command line never ran, because another instance took it or registration failed,
  // GLib's status is the result.
  return activated_ ? exit_code_ : status;
}

// On the UI thread the task has finished when this returns, and it may overtake tasks that other
// threads queued earlier.
void GtkPlatform::run_on_ui(Task task) {
  if (on_ui_thread()) {
    task();
    return;
  }
  auto* boxed = new Task(std::move(task));
  // The null context is the default one, which the loop serves; equal priority keeps queued tasks
  // in posting order. The destroy callback frees the box once the source is gone.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<Task*>(data); });
}

// Before run() the stored id matches no running thread, so this is false everywhere.
bool GtkPlatform::on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

void GtkPlatform::request_exit(int code) {
  run_on_ui([this, code] {
    // Runs again for a repeated request, so it must tolerate that. It must not call request_exit()
    // itself, which would recurse inline.
    if (exit_handler_) exit_handler_();
    // The last request wins: 0 and then 3, both handled before run() returns, gives 3.
    exit_code_ = code;
    if (app_ && !released_) {
      // The hold taken at start is given back once, however many exit
      // requests arrive before the loop ends.
      released_ = true;
      g_application_release(G_APPLICATION(app_));
      g_application_quit(G_APPLICATION(app_));
    }
  });
}

void GtkPlatform::release_instance() {
  if (!app_) return;
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
  if (!bus) return;
  // Blocks for up to 2000 ms so that the bus has answered before the run ends. A failure yields
  // null and is ignored.
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", options_.app_id.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (r) g_variant_unref(r);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void GtkPlatform::set_exit_requested_handler(Task handler) { exit_handler_ = std::move(handler); }
// Sets the flag without ending the loop; request_exit() must follow, as the shutdown handler reads
// the flag.
void GtkPlatform::request_restart() { restart_ = true; }
void GtkPlatform::set_second_instance_handler(std::function<void(std::vector<std::string>)> handler) {
  second_instance_handler_ = std::move(handler);
}

Result<std::filesystem::path> GtkPlatform::app_data_dir() {
  auto dir = xdg_data_home() / options_.app_id;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error("create " + dir.string() + ": " + ec.message());
  if (!std::filesystem::is_directory(dir)) return Error("not a directory: " + dir.string());
  ::chmod(dir.c_str(), 0700);
  return dir;
}

Status GtkPlatform::create_main_window(const MainWindowSpec& desc) {
  if (window_) return Error("a window with the label \"" + desc.label + "\" already exists");
  GtkMainWindow::Callbacks cb;
  // The callbacks look up the handlers when called, so these can be set after the window exists.
  // window_ is declared after them and is therefore destroyed first.
  cb.close_requested = [this] {
    if (close_handler_) close_handler_();
  };
  cb.page_call = [this](PageCall call, Reply reply) {
    if (page_call_handler_) page_call_handler_(std::move(call), std::move(reply));
    else reply(false, not_found_text(call.name));
  };
  cb.files_dir = [this]() -> std::filesystem::path {
    auto dir = app_data_dir();
    return dir.ok() ? *dir / "files" : std::filesystem::path();
  };
  cb.app_data_dir = [this]() -> std::filesystem::path {
    auto dir = app_data_dir();
    // With an empty path the web view keeps its data in memory instead of on disk.
    return dir.ok() ? *dir : std::filesystem::path();
  };
  cb.automation = options_.automation;
  cb.automation_ended = [this] { request_exit(0); };
  auto window = GtkMainWindow::create(desc, std::move(cb));
  if (!window.ok()) return std::move(window).error();
  // Set only on success, so a failed creation can be tried again.
  window_ = std::move(window).value();
  return {};
}

bool GtkPlatform::has_main_window() const { return window_ != nullptr; }
void GtkPlatform::show_main_window() {
  if (window_) window_->show();
}
void GtkPlatform::hide_main_window() {
  if (window_) window_->hide();
}
bool GtkPlatform::main_window_visible() const { return window_ && window_->visible(); }
void GtkPlatform::set_close_requested_handler(Task handler) { close_handler_ = std::move(handler); }
void GtkPlatform::minimize_main_window() {
  if (window_) window_->minimize();
}
void GtkPlatform::toggle_maximize_main_window() {
  if (window_) window_->toggle_maximize();
}
bool GtkPlatform::main_window_maximized() const { return window_ && window_->maximized(); }
void GtkPlatform::start_dragging_main_window() {
  if (window_) window_->start_dragging();
}
void GtkPlatform::request_user_attention(bool on) {
  if (window_) window_->request_user_attention(on);
}

// The first call also tells the window that the page has drawn, which stops it painting its own
// background.
void GtkPlatform::set_main_window_theme(bool dark) {
  if (window_) window_->set_theme(dark);
}

void GtkPlatform::emit(std::string_view event, std::string payload_json) {
  // The event name is copied because the view may be gone by the time a queued task runs. Without
  // a window the event is dropped.
  run_on_ui([this, event = std::string(event), payload = std::move(payload_json)] {
    if (window_) window_->emit(event, payload);
  });
}

void GtkPlatform::set_page_call_handler(PageCallHandler handler) { page_call_handler_ = std::move(handler); }

Status GtkPlatform::create_tray(TraySpec desc) {
  auto tray = GtkTray::create(std::move(desc));
  if (!tray.ok()) return std::move(tray).error();
  // An existing tray is replaced only once the new one has been created.
  tray_ = std::move(tray).value();
  return {};
}
void GtkPlatform::set_tray_tooltip(std::string tooltip) {
  if (tray_) tray_->set_tooltip(tooltip);
}
void GtkPlatform::set_tray_title(std::string title) {
  if (tray_) tray_->set_title(title);
}
void GtkPlatform::set_tray_item_text(const std::string& id, std::string text) {
  if (tray_) tray_->set_item_text(id, text);
}

void GtkPlatform::show_notification(NotificationSpec desc) {
  run_on_ui([this, desc = std::move(desc)]() mutable {
    if (!notifications_) notifications_ = GtkNotifications::create();
    notifications_->show(std::move(desc));
  });
}

Status GtkPlatform::set_notification_click_handler(std::function<void(uint32_t)> handler) {
  // Whichever of this and show_notification() comes first creates the object. There is no lock, so
  // call this on the UI thread.
  if (!notifications_) notifications_ = GtkNotifications::create();
  return notifications_->set_click_handler(std::move(handler));
}

Status GtkPlatform::set_autostart(bool enabled) { return autostart_set(enabled); }
Result<bool> GtkPlatform::autostart_enabled() { return autostart_get(); }
Status GtkPlatform::clipboard_write_text(std::string text) { return clipboard_set_text(text); }
Status GtkPlatform::open_url(const std::string& url) { return open_url_with_default_handler(url); }
Status GtkPlatform::open_path(const std::filesystem::path& path) { return open_path_with_default_handler(path); }
Status GtkPlatform::reveal_path(const std::filesystem::path& path) { return reveal_path_in_file_manager(path); }

void GtkPlatform::show_startup_failure(const std::string& heading, const std::string& text) {
  if (!gdk_display_get_default()) return;  // no display: the log and standard error have it
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), build::kProductName);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // Runs a nested loop until the user responds, so it works without run(); the dialog is not
  // destroyed by it.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

std::shared_ptr<KeyVault> GtkPlatform::key_vault() {
  // Created on first use and then shared, so callers get the same vault and may keep it beyond
  // this object.
  if (!vault_) vault_ = make_desktop_key_vault();
  return vault_;
}

}  // namespace bv::platform
