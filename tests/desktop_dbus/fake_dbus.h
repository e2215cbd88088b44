// A fake D-Bus service for the tests: its own connection to the session bus
// (so it is a separate peer from the code under test), one exported object,
// and a well-known name. Method calls are answered on the main context of
// the thread that created it.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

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
GDBusConnection* new_bus_peer();

// Runs `gdbus call --session ...` with the given arguments; returns its
// standard output parsed as a GVariant (nullptr when it failed).
GVariant* gdbus_call(const std::vector<std::string>& args, std::string* error_text = nullptr);

}  // namespace bv::testing
