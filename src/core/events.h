// The host's way of pushing events to the page, without platform types.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace bv {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Emits `event` with a JSON payload (compact JSON text) to the page. Safe
  // from any thread; events reach the page in the order of the calls made
  // from one thread. Dropped silently while no page exists.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace bv
