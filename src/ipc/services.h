// What the commands need of the services around them, each as a narrow
// interface. The setup step fills them with adapters over the real services
// (stream engine, notification service, window shell, thinking tickers,
// shared-agent stream, updater); tests fill them with fakes.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json/json.h"

namespace bv::ipc {

// A page-side channel: receives each value sent on it (a CoreEvent, as
// JSON). Safe to call from any thread; a failed send is ignored.
using EventChannel = std::function<void(const OrderedJson& value)>;

// The stream engine, as the token, stream and message-cache commands see it.
class StreamControl {
 public:
  virtual ~StreamControl() = default;
  // A copy of the signed-in account id, taken under a short shared hold.
  virtual std::optional<std::string> current_account() const = 0;
  // Queue SetToken / ClearToken; fail with "channel closed" once the
  // engine's loop has ended. Never wait for the engine to apply them.
  virtual Status set_token(std::string token) = 0;
  virtual Status clear_token() = 0;
  // The current StreamStatusDto in its JSON form.
  virtual OrderedJson current_status() const = 0;
  // Fills or replaces the engine's subscriber slot.
  virtual void set_event_channel(EventChannel channel) = 0;
};

// The notification service's view of the window and the open thread.
class NotifyControl {
 public:
  virtual ~NotifyControl() = default;
  virtual void set_active_thread(std::optional<std::string> thread_id) = 0;
  // Reads whether the main window is visible and stores it.
  virtual void refresh_window_visible() = 0;
};

// The window shell.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Shows, restores and focuses the main window, creating it when missing.
  // Callable from any thread (posts to the UI thread and waits).
  virtual Status ensure_main_window() = 0;
};

// The registry of thinking tickers.
class ThinkingControl {
 public:
  virtual ~ThinkingControl() = default;
  virtual void start(const std::string& thread_id) = 0;
  virtual void stop(const std::string& thread_id) = 0;
};

// The shared-agent stream state.
class ShareControl {
 public:
  virtual ~ShareControl() = default;
  // Fails with "share token empty" for a blank token.
  virtual Status start(const std::string& token) = 0;
  virtual void stop() = 0;
};

// Opens the page-side channel that a command argument refers to.
using ChannelOpener = std::function<EventChannel(const Json& reference)>;

}  // namespace bv::ipc
