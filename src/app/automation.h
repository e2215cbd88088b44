// Whether a run is driven by WebDriver (WebKitWebDriver) for the real-window
// tests. The switch "--automation" is honoured only when the environment
// also holds BV_AUTOMATION=1, so that a stray argument cannot open the
// window to remote control. Plain C++, no GTK.
#pragma once

#include <string>
#include <vector>

namespace bv::app {

enum class AutomationMode {
  Off,      // no "--automation": a normal run
  On,       // "--automation" with BV_AUTOMATION=1
  Refused,  // "--automation" without BV_AUTOMATION=1: the program ends with kAutomationRefusedCode
};

inline constexpr int kAutomationRefusedCode = 2;
inline constexpr const char* kAutomationRefusedText =
    "brivane: --automation is only accepted when the environment holds BV_AUTOMATION=1";

// args: the program's arguments, the program path included; env_value: the
// value of BV_AUTOMATION, or null when it is not set.
AutomationMode automation_mode(const std::vector<std::string>& args, const char* env_value);

}  // namespace bv::app
