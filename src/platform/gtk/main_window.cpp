// Placeholder until the web view lands: a plain undecorated window.
#include <gtk/gtk.h>

#include "platform/gtk/components.h"

namespace bv::platform {
namespace {
class PlainWindow final : public GtkMainWindow {
 public:
  PlainWindow(const MainWindowSpec& spec, Callbacks cb) : cb_(std::move(cb)) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), spec.width, spec.height);
    gtk_window_set_decorated(GTK_WINDOW(window_), spec.decorations);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       auto* w = static_cast<PlainWindow*>(self);
                       if (w->cb_.close_requested) w->cb_.close_requested();
                       return TRUE;
                     }),
                     this);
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
  void start_dragging() override {}
  void request_user_attention(bool on) override { gtk_window_set_urgency_hint(GTK_WINDOW(window_), on); }
  void emit(std::string_view, const std::string&) override {}

 private:
  Callbacks cb_;
  GtkWidget* window_ = nullptr;
};
}  // namespace

Result<std::unique_ptr<GtkMainWindow>> GtkMainWindow::create(const MainWindowSpec& spec, Callbacks callbacks) {
  return std::unique_ptr<GtkMainWindow>(new PlainWindow(spec, std::move(callbacks)));
}
}  // namespace bv::platform
