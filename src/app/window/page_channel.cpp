/*
 * Turns a page's channel reference into a function that emits each value under its id; a
 * non-object reference, or an id that is not an unsigned integer, yields an empty channel.
 */
#include "app/window/page_channel.h"

#include "core/json/json.h"

namespace bv::app::window {

ipc::ChannelOpener page_channel_opener(EventSink& events) {
  return [&events](const Json& reference) -> ipc::EventChannel {
    if (!reference.is_object()) return {};
    auto id = reference.find(kChannelEvent);
    if (id == reference.end() || !id->is_number_unsigned()) return {};
    return [&events, id = id->get<uint64_t>()](const OrderedJson& value) {
      OrderedJson message{{"id", id}, {"message", value}};
      events.emit(kChannelEvent, json::dump(message));
    };
  };
}

}  // namespace bv::app::window
