// The start-at-login entry the desktop backend writes.
#include <gtest/gtest.h>

#include "platform/linux/autostart_entry.h"

namespace bv::platform {
namespace {
namespace fs = std::filesystem;

TEST(AutostartEntry, ExecLineLaunchesTheProgramMinimized) {
  EXPECT_EQ(autostart_entry_path("/home/u/.config"),
            fs::path("/home/u/.config/autostart/com.brivane.desktop.desktop"));
  const std::string text = autostart_entry_text("/usr/bin/brivane");
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=/usr/bin/brivane --minimized\n"), std::string::npos);
  EXPECT_EQ(quote_exec_argument("/opt/My App/brivane"), "\"/opt/My App/brivane\"");
  EXPECT_EQ(quote_exec_argument("/opt/100%/b$x"), "\"/opt/100%%/b\\\\$x\"");
}

}  // namespace
}  // namespace bv::platform
