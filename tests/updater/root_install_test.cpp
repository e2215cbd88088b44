// The root side of the install: whatever the user's files hold after the
// user accepted the update, the installer gets the verified package or
// nothing. Each case swaps the staged package at one moment, by a rename
// over it or by rewriting it in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "updater/root_install.h"

namespace bv::updater {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// One installation attempt, built anew for each case because a swap changes the user's files for
// good. The user's folder, the root side's work folder and the installer's two outputs are
// separate paths under one temporary folder, so a case can check each alone.
struct World {
  testing::TempDir tmp{"bv-root-install"};
  testing::MinisignKey key;
  std::string genuine, hostile;
  fs::path staged, signature, work_root, installed, log;

  World() {
    genuine = testing::make_deb(tmp.path(), "brivane", "0.2.0~rc1", "amd64");
    // Same name and version as the genuine package, so only the signature over the bytes tells the
    // two apart. The architecture "all" gives it a file name of its own, which the swap during the
    // install uses.
    hostile = testing::make_deb(tmp.path(), "brivane", "0.2.0~rc1", "all", 30'000);
    fs::create_directories(tmp.path() / "user");
    staged = tmp.path() / "user" / "Brivane-0.2.0-rc1-installer.deb";
    signature = staged.string() + ".minisig";
    write_file(staged, genuine);
    // Covers the genuine bytes only. The signed version is written 0.2.0-rc1, as the request
    // writes it, while the package itself says 0.2.0~rc1. The signed file name differs from the
    // staged one, and the installs below succeed all the same.
    write_file(signature, key.sign(genuine, "timestamp:1700000000\tfile:brivane.deb\tversion:0.2.0-rc1"));
    work_root = tmp.path() / "root";
    fs::create_directories(work_root);
    installed = tmp.path() / "installed.deb";
    log = tmp.path() / "installer.log";
  }

  // The installer: optionally swaps the user's file first, then keeps what
  // it was given and records where it was and the modes of file and folder.
  RootInstallConfig config(const std::string& swap_first = "") const {
    // The loop leaves f at the last argument, the package path. The swap runs before the copy, so
    // an installer handed the user's own path would keep the hostile bytes. The log gets three
    // lines: the arguments, then mode and owner of the file, then those of its folder.
    const fs::path script = tmp.path() / "installer.sh";
    write_file(script, "for f; do :; done\n" + swap_first + "\ncp \"$f\" " + installed.string() +
                           "\n{ echo \"$*\"; stat -c '%a %u' \"$f\"; stat -c '%a %u' \"$(dirname \"$f\")\"; } > " +
                           log.string() + "\n");
    RootInstallConfig c;
    c.public_key = key.public_key_b64();
    c.package_name = "brivane";
    c.work_root = work_root;
    c.installer = {"sh", script.string(), "install", "-y"};
    c.owner = ::getuid();
    return c;
  }
  // The staged file goes into the package field, after version and signature.
  RootRequest request() const { return {"0.2.0-rc1", signature, staged}; }
  std::vector<fs::path> left_in_work_root() const {
    std::vector<fs::path> v;
    for (const auto& e : fs::directory_iterator(work_root)) v.push_back(e.path());
    return v;
  }
};

// A rename puts another file under the same name, so a descriptor opened earlier still reads the
// old bytes. A rewrite changes the file itself, so such a descriptor would see the new ones. Both
// are needed to show that neither the path nor an open descriptor is relied on.
enum class Swap { Rename, Rewrite };

void swap_in(const World& w, Swap how) {
  if (how == Swap::Rewrite) {
    write_file(w.staged, w.hostile);
  } else {
    // Written in full beside the target first, so that the rename replaces the staged file in one
    // step.
    write_file(w.staged.string() + ".new", w.hostile);
    fs::rename(w.staged.string() + ".new", w.staged);
  }
}

TEST(RootInstall, InstallsTheVerifiedCopyWhateverTheUsersFileBecomes) {
  for (Swap how : {Swap::Rename, Swap::Rewrite}) {
    const std::string how_text = how == Swap::Rename ? "rename" : "rewrite";
    {
      SCOPED_TRACE("before the install step starts, " + how_text);
      World w;
      // The signature file still belongs to the genuine package, so the hostile one fails
      // verification before any installer starts.
      swap_in(w, how);
      Status st = root_install(w.config(), w.request());
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), "签名校验失败: The signature verification failed");
      EXPECT_FALSE(fs::exists(w.log)) << "the installer ran";
      EXPECT_TRUE(w.left_in_work_root().empty());
    }
    {
      SCOPED_TRACE("between the copy and its checks, " + how_text);
      World w;
      auto c = w.config();
      fs::path copy_seen;
      // The hook runs once the copy exists and before it is checked. Swapping the user's file here
      // must change nothing, since the checks and the installer both work on the copy.
      c.after_copy = [&](const fs::path& copy) {
        copy_seen = copy;
        swap_in(w, how);
      };
      Status st = root_install(c, w.request());
      ASSERT_TRUE(st.ok()) << st.error().message();
      EXPECT_EQ(read_file(w.installed), w.genuine);
      EXPECT_EQ(read_file(w.staged), w.hostile);  // the swap did happen
      // The copy lies two levels below the work root: a folder for this install, then the file.
      EXPECT_EQ(copy_seen.parent_path().parent_path(), w.work_root);
    }
    {
      SCOPED_TRACE("during the install, " + how_text);
      World w;
      // Shell text for the same two swaps, run by the installer script itself. It names the file
      // that make_deb left in the temporary folder when the World was built.
      const std::string swap =
          how == Swap::Rename
              ? "cp " + (w.tmp.path() / "deb-brivane-0.2.0~rc1-all.deb").string() + " " + w.staged.string() +
                    ".new && mv " + w.staged.string() + ".new " + w.staged.string()
              : "cat " + (w.tmp.path() / "deb-brivane-0.2.0~rc1-all.deb").string() + " > " + w.staged.string();
      Status st = root_install(w.config(swap), w.request());
      ASSERT_TRUE(st.ok()) << st.error().message();
      // Proves that the script's swap took effect before the script copied its argument.
      EXPECT_EQ(read_file(w.staged), w.hostile);
      EXPECT_EQ(read_file(w.installed), w.genuine);
      // The copy: in a folder of its own under the work root, which only its
      // owner writes; removed afterwards.
      std::istringstream lines(read_file(w.log));
      std::string argv, file_modes, dir_modes;
      std::getline(lines, argv);
      std::getline(lines, file_modes);
      std::getline(lines, dir_modes);
      const std::string uid = std::to_string(::getuid());
      // A search from the end limited to position 0 can match only at the start, so this tests a
      // prefix and leaves the rest of the folder name open.
      EXPECT_EQ(argv.rfind("install -y " + (w.work_root / "brivane-install-").string(), 0), 0u) << argv;
      EXPECT_EQ(file_modes, "644 " + uid);
      EXPECT_EQ(dir_modes, "755 " + uid);
      EXPECT_TRUE(w.left_in_work_root().empty());
    }
  }
}

// Each row changes one thing in a World that would otherwise install, so the refusal can have only
// that cause. The text is searched in the whole error chain, as it may stand below a more general
// message.
TEST(RootInstall, RefusesWhatIsNotTheAnnouncedRelease) {
  World w;
  struct Row {
    std::string name;
    std::function<void(World&, RootInstallConfig&, RootRequest&)> change;
    std::string refusal;
  };
  const std::vector<Row> rows = {
      {"another version asked", [](World&, RootInstallConfig&, RootRequest& r) { r.version = "0.2.0"; },
       "签名校验失败: The update was signed for version 0.2.0-rc1 but the update endpoint announced version 0.2.0. "
       "The endpoint response may have been tampered with to force installing a different release."},
      {"another key built in",
       [](World&, RootInstallConfig& c, RootRequest&) { c.public_key = testing::MinisignKey().public_key_b64(); },
       "签名校验失败: The signature was created with a different key than the one provided"},
      {"another package name built in", [](World&, RootInstallConfig& c, RootRequest&) { c.package_name = "other"; },
       "the update package is `brivane`, not `other`"},
      {"a file of another user", [](World&, RootInstallConfig& c, RootRequest&) { c.owner = ::getuid() + 1; },
       "not a file of the calling user"},
      {"a link",
       [](World& w, RootInstallConfig&, RootRequest& r) {
         // The link leads to the genuine, correctly signed package, so the link alone is the
         // reason to refuse. The expected text is the system's for ELOOP.
         fs::create_symlink(w.staged, w.tmp.path() / "link.deb");
         r.package = w.tmp.path() / "link.deb";
       },
       "Too many levels of symbolic links"},
      {"a pipe nobody writes",
       [](World& w, RootInstallConfig&, RootRequest& r) {
         // Opening a pipe for reading normally waits for a writer. None ever comes here, so a
         // blocking open would hang the test rather than fail it.
         ASSERT_EQ(::mkfifo((w.tmp.path() / "fifo.deb").c_str(), 0600), 0);
         r.package = w.tmp.path() / "fifo.deb";
       },
       "not a regular file"},
      {"too large", [](World&, RootInstallConfig& c, RootRequest&) { c.max_package_bytes = 1000; }, "too large"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto c = w.config();
    auto r = w.request();
    row.change(w, c, r);
    Status st = root_install(c, r);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().chain().find(row.refusal), std::string::npos) << st.error().chain();
    EXPECT_FALSE(fs::exists(w.log));
    EXPECT_TRUE(w.left_in_work_root().empty());
  }
}

// The options may come in either order and before or after the package, but both of them and
// exactly one package are required. An unknown option such as --installer is refused, so the
// caller cannot choose the program that root runs.
TEST(RootInstall, ReadsOnlyItsOwnArguments) {
  EXPECT_TRUE(parse_root_request({"--version", "0.2.0", "--signature", "/s.minisig", "/p.deb"}));
  auto r = parse_root_request({"/p.deb", "--signature", "/s", "--version", "1.0.0-rc1"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, "1.0.0-rc1");
  EXPECT_EQ(r->signature, "/s");
  EXPECT_EQ(r->package, "/p.deb");
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {},
           {"--version", "0.2.0", "/p.deb"},
           {"--signature", "/s", "/p.deb"},
           {"--version", "0.2.0", "--signature", "/s"},
           {"--version", "0.2.0", "--signature", "/s", "/p.deb", "/q.deb"},
           {"--version", "0.2.0", "--signature", "/s", "--installer", "/bin/sh", "/p.deb"},
           {"--version"}})
    EXPECT_FALSE(parse_root_request(bad));
}

}  // namespace
}  // namespace bv::updater
