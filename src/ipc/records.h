// The records through which the page hands messages to the store: a room
// message (RoomMsgDto) and an agent-conversation message (ConvMsgDto).
// Read from JSON only, as an object by key or as an array by position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "ipc/decode.h"

namespace bv::ipc {

// The default kind of a room message.
std::string default_room_kind();

// One message of a room. Field order is the order of the array form.
struct RoomMsgDto {
  std::string id;
  int64_t seq = 0;
  int32_t sender_type = 0;
  std::optional<std::string> sender_account_id;
  std::optional<std::string> sender_agent_id;
  std::optional<std::string> sender_name;
  std::optional<std::string> sender_avatar;
  std::string kind = default_room_kind();
  std::string content;
  int64_t created_at = 0;
  std::optional<std::vector<Json>> files;
  std::optional<Json> extra;
  // Not a field of the array form: true when the object form's "status" is
  // the integer 2 (the service recalled the message). Any other "status"
  // value, of any type, is ignored as an unknown key would be.
  bool recalled = false;
};

// One message of an agent conversation, already in the stored shape.
struct ConvMsgDto {
  std::string id;
  std::optional<std::string> agent_id;
  std::string conversation_id;
  std::optional<std::string> thread_id;
  int32_t role = 0;
  std::optional<std::string> kind;
  std::string content;
  std::optional<std::string> extra_json;  // JSON text, stored unchanged
  std::optional<int64_t> seq;
  int64_t created_at = 0;
};

// Reads one record. Errors are the reader's texts (see decode.h), e.g.
// "missing field `id`" or "invalid length 11, expected struct RoomMsgDto
// with 12 elements".
Result<RoomMsgDto> read_room_msg(const Json& v);
Result<ConvMsgDto> read_conv_msg(const Json& v);

// Reads a list of records; the first refused element refuses the list.
Result<std::vector<RoomMsgDto>> read_room_msgs(const Json& v);
Result<std::vector<ConvMsgDto>> read_conv_msgs(const Json& v);

}  // namespace bv::ipc
