// Channels of the page: a command argument can name a channel that the page's
// bridge made (`new __BRIVANE__.Channel(onmessage)`, sent as
// {"__bv_channel__": id}). Values sent on it reach the page as the event
// "__bv_channel__" with {"id": id, "message": value}; the bridge hands the
// message to that channel's handler. Values arrive in the order in which one
// thread sent them.
#pragma once

#include "core/events.h"
#include "ipc/services.h"

namespace bv::app::window {

inline constexpr const char* kChannelEvent = "__bv_channel__";

// Opens channels that emit through `events` (which must outlive them). A
// reference that names no channel opens none: its values are dropped.
ipc::ChannelOpener page_channel_opener(EventSink& events);

}  // namespace bv::app::window
