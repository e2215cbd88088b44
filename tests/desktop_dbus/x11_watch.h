// What the X server shows of the test's own windows, kept apart from Xlib's
// macros (Status, None, Bool) that would clash with the code under test.
// UI thread only.
#pragma once

#include <set>

namespace bv::testing {

// Records every X window mapped while it lives, before GDK handles the map.
class MapWatch {
 public:
  MapWatch();
  ~MapWatch();
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;
  bool mapped(unsigned long xid) const { return mapped_.count(xid) > 0; }

 private:
  std::set<unsigned long> mapped_;
};

// The X window of the tray icon a system tray has docked (an embedded
// GtkPlug of this process), or 0.
unsigned long docked_icon();

}  // namespace bv::testing
