// The extra JSON of a stored room message, and the time rule of ingested
// messages. Pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "ipc/records.h"

namespace bv::ipc {

// Compact JSON text with the keys of every object, at every depth, in
// ascending byte order: "files" (the record's files, then extra.files, then
// the media address of a media message when not listed yet), the sender's
// account id, name and avatar when given, and extra's "tool_events" and
// "agent_thoughts" when present and not null. Never fails.
std::string room_msg_extra_json(const RoomMsgDto& msg);

}  // namespace bv::ipc
