// A fake D-Bus service for the tests: its own connection to the session bus
// (so it is a separate peer from the code under test), one exported object,
// and a well-known name. Method calls are answered on the main context of
// the thread that created it.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bv::testing {

class FakeDbusService {
 public:
  using Handler = std::function<void(const std::string& method, GVariant* params, GDBusMethodInvocation* call)>;
  using PropertyGetter = std::function<GVariant*(const std::string& name)>;

  FakeDbusService(std::string bus_name, std::string path, const char* introspection_xml, Handler handler,
                  PropertyGetter properties = {});
  ~FakeDbusService();  // drops the name and the connection

  GDBusConnection* connection() const { return conn_; }
  // Emits a signal of the exported interface to everyone (destination
  // empty) or to one peer.
  void emit(const char* member, GVariant* params, const char* destination = nullptr);

 private:
  std::string name_, path_, iface_;
  Handler handler_;
  PropertyGetter properties_;
  GDBusConnection* conn_ = nullptr;
  guint object_id_ = 0;
};

// A second, nameless peer on the bus.
// A desktop shell's StatusNotifierWatcher with a host: records the bus names
// of the items that register. Calls are answered on the thread-default main
// context current at construction.
class FakeWatcher {
 public:
  FakeWatcher();
  std::vector<std::string> items() const;
  // The item that registered last, if any.
  std::optional<std::string> registered() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> items_;
  FakeDbusService service_;  // after the members its handler uses
};

GDBusConnection* new_bus_peer();

// Runs `gdbus call --session ...` with the given arguments; returns its
// standard output parsed as a GVariant (nullptr when it failed).
GVariant* gdbus_call(const std::vector<std::string>& args, std::string* error_text = nullptr);

struct MenuEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
};

// The top-level entries of an item's dbusmenu (GetLayout on "/MenuBar" of
// `dest`), as a shell reads them. Empty, with `error_text` set, on failure.
std::vector<MenuEntry> read_menu(const std::string& dest, std::string* error_text = nullptr);

}  // namespace bv::testing
