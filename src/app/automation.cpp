/*
 * Scans the arguments from index 1, past the program path, and looks at the environment value only
 * once the switch is found.
 */
#include "app/automation.h"

#include <string_view>

namespace bv::app {

AutomationMode automation_mode(const std::vector<std::string>& args, const char* env_value) {
  bool asked = false;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--automation") asked = true;
  if (!asked) return AutomationMode::Off;
  return env_value && std::string_view(env_value) == "1" ? AutomationMode::On : AutomationMode::Refused;
}

}  // namespace bv::app
