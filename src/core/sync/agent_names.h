// Agent names for notification titles, from the agent list the catch-up
// fetches (stored as the "agents_cache" meta value).
#pragma once

#include <optional>
#include <string>

#include "core/json/json.h"

namespace bv::sync {

// The name of the first agent in `agents` (a JSON array of agent records)
// whose "name" is a string that is not blank and whose "id" equals
// `agent_id` or whose "bot_id" equals `bot_id` (each compared only when
// given and not empty; a member that is not a string counts as empty). The
// name comes back trimmed. None when no agent matches or `agents` is not an
// array.
std::optional<std::string> agent_name(const OrderedJson& agents, const std::optional<std::string>& agent_id,
                                      const std::optional<std::string>& bot_id);

}  // namespace bv::sync
