/*
 * Runs automation_mode() over a table of argument lists and environment values. The exact switch
 * after the program path gives On with "1" and Refused with the other values tried; without it the
 * answer is Off. The value is passed as a parameter, so the process environment stays untouched.
 */
#include "app/automation.h"

#include <gtest/gtest.h>

namespace bv::app {
namespace {

TEST(AutomationMode, SwitchNeedsTheEnvironment) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    AutomationMode want;
  };
  const Case cases[] = {
      {{"brivane"}, nullptr, AutomationMode::Off},
      {{"brivane"}, "1", AutomationMode::Off},  // the variable alone changes nothing
      {{"brivane", "--minimized"}, "1", AutomationMode::Off},
      {{"brivane", "--automation"}, "1", AutomationMode::On},
      {{"brivane", "--minimized", "--automation"}, "1", AutomationMode::On},
      {{"brivane", "--automation"}, nullptr, AutomationMode::Refused},
      {{"brivane", "--automation"}, "", AutomationMode::Refused},
      {{"brivane", "--automation"}, "0", AutomationMode::Refused},
      {{"brivane", "--automation"}, "true", AutomationMode::Refused},
      {{"brivane", "--automation=1"}, "1", AutomationMode::Off},  // only the exact switch
      {{"--automation"}, "1", AutomationMode::Off},               // the program path is not a switch
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    // The label names the failing row. Streaming a null char pointer is undefined, so an unset
    // variable is spelled out.
    EXPECT_EQ(automation_mode(c.args, c.env), c.want) << label << "BV_AUTOMATION=" << (c.env ? c.env : "(unset)");
  }
}

}  // namespace
}  // namespace bv::app
