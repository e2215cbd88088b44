/*
 * Collects mapped window ids through a GDK event filter and finds the embedded plug among GTK's
 * toplevels.
 */
#include "x11_watch.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>

namespace bv::testing {
namespace {

GdkFilterReturn on_event(GdkXEvent* xevent, GdkEvent*, gpointer watched) {
  const auto* e = static_cast<XEvent*>(xevent);
  if (e->type == MapNotify) static_cast<std::set<unsigned long>*>(watched)->insert(e->xmap.window);
  return GDK_FILTER_CONTINUE;
}

}  // namespace

MapWatch::MapWatch() { gdk_window_add_filter(nullptr, &on_event, &mapped_); }
// GDK matches filters by function and data, so both repeat the constructor's; a filter left behind
// would write into a destroyed set.
MapWatch::~MapWatch() { gdk_window_remove_filter(nullptr, &on_event, &mapped_); }

unsigned long docked_icon() {
  unsigned long xid = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    if (!GTK_IS_PLUG(l->data) || !gtk_plug_get_embedded(GTK_PLUG(l->data))) continue;
    if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(l->data))) xid = gdk_x11_window_get_xid(w);
  }
  // Frees the list cells alone; the widgets stay GTK's.
  g_list_free(windows);
  return xid;
}

}  // namespace bv::testing
