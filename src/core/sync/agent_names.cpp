/*
 * Looks through an agent list in order for the first named entry that matches either id, reading
 * members through a helper that turns missing or non-string ones into empty text.
 */
#include "core/sync/agent_names.h"

#include "core/text/text.h"

namespace bv::sync {
namespace {
std::string_view string_member(const OrderedJson& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}
}  // namespace

std::optional<std::string> agent_name(const OrderedJson& agents, const std::optional<std::string>& agent_id,
                                      const std::optional<std::string>& bot_id) {
  if (!agents.is_array()) return std::nullopt;
  // Empty ids must not be compared: an agent without an id reads as empty and would match.
  const bool by_id = agent_id && !agent_id->empty();
  const bool by_bot = bot_id && !bot_id->empty();
  for (const auto& agent : agents) {
    if (!agent.is_object()) continue;
    const std::string_view name = text::trim(string_member(agent, "name"));
    if (name.empty()) continue;
    if ((by_id && string_member(agent, "id") == *agent_id) || (by_bot && string_member(agent, "bot_id") == *bot_id))
      return std::string(name);
  }
  return std::nullopt;
}

}  // namespace bv::sync
