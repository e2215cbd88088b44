// The start-at-login entry the desktop backend writes.
#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.h"
#include "platform/linux/autostart_entry.h"

namespace bv::platform {
namespace {
namespace fs = std::filesystem;

TEST(AutostartEntry, ExecLineLaunchesTheProgramMinimized) {
  EXPECT_EQ(autostart_entry_path("/home/u/.config"), fs::path("/home/u/.config/autostart/com.brivane.desktop.desktop"));
  const std::string text = autostart_entry_text("/usr/bin/brivane");
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=/usr/bin/brivane --minimized\n"), std::string::npos);
  // Skipped by the desktop once the program is gone; the path as a plain string.
  EXPECT_NE(text.find("\nTryExec=/usr/bin/brivane\n"), std::string::npos);
  EXPECT_NE(autostart_entry_text("/opt/My App/b\\in").find("\nTryExec=/opt/My App/b\\\\in\n"), std::string::npos);
  EXPECT_EQ(quote_exec_argument("/opt/My App/brivane"), "\"/opt/My App/brivane\"");
  EXPECT_EQ(quote_exec_argument("/opt/100%/b$x"), "\"/opt/100%%/b\\\\$x\"");
}

// After an update replaced the program file, /proc/self/exe reads
// "PATH (deleted)"; the entry must still start PATH, the installed program.
TEST(AutostartEntry, NamesTheInstalledProgramAfterAnUpdateReplacedIt) {
  bv::testing::TempDir dir{"bv-autostart"};
  const fs::path config = dir.path() / "config";
  const fs::path self = dir.path() / "exe";
  const auto entry_text = [&] {
    std::ifstream in(autostart_entry_path(config), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const char* link : {"/usr/bin/brivane (deleted)", "/usr/bin/brivane"}) {
    fs::remove(self);
    fs::create_symlink(link, self);
    ASSERT_TRUE(set_autostart_entry(config, true, self).ok()) << link;
    EXPECT_NE(entry_text().find("\nExec=/usr/bin/brivane --minimized\n"), std::string::npos) << link << "\n"
                                                                                             << entry_text();
  }
  ASSERT_TRUE(set_autostart_entry(config, false, self).ok());
  EXPECT_FALSE(fs::exists(autostart_entry_path(config)));
  EXPECT_FALSE(set_autostart_entry(config, true, dir.path() / "missing").ok());
}

}  // namespace
}  // namespace bv::platform
