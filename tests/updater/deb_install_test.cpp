// The install step's own rules: the control fields a package must carry, and
// the installer program's lookup.
#include <gtest/gtest.h>

#include "fixture.h"
#include "updater/deb_install.h"

namespace bv::updater {
namespace {

// Each row builds a real package, reads its fields back and checks them against package `brivane`,
// version `0.2.0`. The expected texts name `amd64` as this machine, so the rows hold on that
// architecture.
TEST(DebInstall, ReadsAndChecksTheControlFields) {
  testing::TempDir dir{"bv-deb-control"};
  struct Row {
    std::string package, version, arch;
    std::string refusal;  // empty: accepted
  };
  // Architecture `all` passes beside the machine's own. The version must equal the announced text:
  // a revision (`0.2.0-1`) or an epoch (`1:0.2.0`) is refused though the middle part is the same.
  const std::vector<Row> rows = {
      {"brivane", "0.2.0", "amd64", ""},
      {"brivane", "0.2.0", "all", ""},
      {"brivane", "0.2.0", "arm64", "the update package is built for `arm64`; this machine runs `amd64`"},
      {"brivane", "0.2.0", "i386", "the update package is built for `i386`; this machine runs `amd64`"},
      {"brivane-beta", "0.2.0", "amd64", "the update package is `brivane-beta`, not `brivane`"},
      {"brivane", "0.2.0-1", "amd64",
       "the update package has version `0.2.0-1` but the update endpoint announced version `0.2.0`"},
      {"brivane", "1:0.2.0", "amd64",
       "the update package has version `1:0.2.0` but the update endpoint announced version `0.2.0`"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.package + " " + r.version + " " + r.arch);
    testing::write_file(dir.path() / "p.deb", testing::make_deb(dir.path(), r.package, r.version, r.arch, 10));
    auto control = read_control(dir.path() / "p.deb");
    // Reading succeeds for the refused rows too; judging the fields is left to `check_control`.
    ASSERT_TRUE(control.ok()) << control.error().message();
    EXPECT_EQ(control->package, r.package);
    EXPECT_EQ(control->version, r.version);
    EXPECT_EQ(control->architecture, r.arch);
    Status st = check_control(*control, "brivane", "0.2.0");
    // Success is turned into an empty string, so one comparison covers both accepted rows and
    // exact refusal texts.
    EXPECT_EQ(st.ok() ? "" : st.error().message(), r.refusal);
  }
  // A file dpkg-deb cannot read is refused with its reason.
  testing::write_file(dir.path() / "cut.deb", "!<arch>\ndebian-binary   0           0     0     100644  4         `\n");
  // The member header promises 4 bytes of `debian-binary`, but the file ends right after the
  // header.
  auto cut = read_control(dir.path() / "cut.deb");
  ASSERT_FALSE(cut.ok());
  // `rfind` with position 0 tests for a prefix only, leaving the tool's own reason after it free
  // to vary.
  EXPECT_EQ(cut.error().message().rfind("the update package's control fields could not be read: ", 0), 0u)
      << cut.error().message();
}

// Accepts a bare program name or a path. The hint about the pkexec package appears when the last
// path part is exactly `pkexec`, not for `pkexec-not-here`. `/etc/passwd` exists but cannot be
// executed, and is reported like a missing program.
TEST(DebInstall, FindsTheInstallerProgram) {
  EXPECT_TRUE(find_installer("sh").ok());
  EXPECT_TRUE(find_installer("/bin/sh").ok());
  EXPECT_EQ(find_installer("pkexec-not-here").error().message(), "installer `pkexec-not-here` is not installed");
  EXPECT_EQ(find_installer("/usr/lib/none/pkexec").error().message(),
            "installer `/usr/lib/none/pkexec` is not installed (install the pkexec package and a polkit "
            "authentication agent)");
  EXPECT_EQ(find_installer("/etc/passwd").error().message(), "installer `/etc/passwd` is not installed");
  EXPECT_EQ(find_installer("").error().message(), "installer command is empty");
}

}  // namespace
}  // namespace bv::updater
