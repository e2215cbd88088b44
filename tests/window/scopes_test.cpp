/*
 * Tests the limits on what a page may open or load: URL patterns for the opener, root folders for
 * opened paths, and the files folder for bvfile URLs. The path tests share a temporary tree with
 * symbolic links leading inside and outside the permitted folders, because a path is judged by
 * where it resolves and not by how it is spelled. The last test covers how the download folder is
 * found from the environment and the XDG configuration.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/window/file_url.h"
#include "app/window/scopes.h"
#include "common/temp_dir.h"
#include "platform/linux/xdg.h"

namespace {
namespace fs = std::filesystem;
using namespace bv::app::window;
using bv::platform::xdg_download_dir;

TEST(OpenerUrlScope, GlobsAreCaseSensitiveAndStarCrossesSlashes) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/a/b?c=d#e", true},
      {"http://127.0.0.1:8787/x", true},
      {"mailto:someone@example.com", true},
      {"tel:+123456", true},
      {"https://", true},
      {"HTTPS://example.com", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com", false},
      {"javascript:alert(1)", false},
      {"bv://localhost/", false},
      {" https://example.com", false},
      {"https://example.com/\nx", false},
      {"", false},
      {"httpsx://example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    bv::Status s = check_open_url(c.url);
    EXPECT_EQ(s.ok(), c.allowed);
    if (!s.ok()) {
      EXPECT_EQ(s.error().message(), std::string("Not allowed to open url ") + c.url);
    }
  }
  // The first star takes "/x/" and the second "/y/".
  EXPECT_TRUE(glob_match("a*b*c", "a/x/b/y/c"));
  EXPECT_FALSE(glob_match("a*b", "a/x/c"));
}

// link-out and secret-link lead out of appdata, while ok-link stays inside the files folder. root
// is initialised from tmp, so tmp must be declared before it.
struct TempTree : ::testing::Test {
  bv::testing::TempDir tmp{"bv-scope"};
  fs::path root = tmp.path();
  void SetUp() override {
    fs::create_directories(root / "appdata/files/sub");
    fs::create_directories(root / "outside");
    std::ofstream(root / "appdata/files/sub/photo.png") << "png";
    std::ofstream(root / "appdata/db.sqlite") << "db";
    std::ofstream(root / "outside/secret.txt") << "secret";
    fs::create_symlink(root / "outside", root / "appdata/files/link-out");
    fs::create_symlink(root / "outside/secret.txt", root / "appdata/files/secret-link");
    fs::create_symlink(root / "appdata/files/sub/photo.png", root / "appdata/files/ok-link");
  }
};

using OpenPathScope = TempTree;
TEST_F(OpenPathScope, PathsMustResolveBelowARoot) {
  // The second root doesn't exist; it must not keep the first from matching.
  const ScopeRoots roots{{root / "appdata", root / "downloads-missing"}};
  // Dots and links are resolved before the comparison: "files/../db.sqlite" ends up inside appdata
  // and is allowed, while link-out/secret.txt ends up outside. A file that doesn't exist and a
  // relative path are refused as well.
  struct Case {
    fs::path path;
    bool allowed;
  } cases[] = {
      {root / "appdata/files/sub/photo.png", true},
      {root / "appdata/db.sqlite", true},
      {root / "appdata/files/../db.sqlite", true},
      {root / "appdata", false},  // the root itself is not below it
      {root / "appdata/../outside/secret.txt", false},
      {root / "appdata/files/link-out/secret.txt", false},
      {root / "appdata/files/secret-link", false},
      {root / "appdata/files/missing.png", false},
      {"appdata/db.sqlite", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto r = check_open_path(c.path, roots);
    EXPECT_EQ(r.ok(), c.allowed);
    if (!r.ok()) {
      EXPECT_EQ(r.error().message(), "Not allowed to open path " + c.path.string());
    }
  }
  // A root given through a symbolic link still holds its own files.
  fs::create_symlink(root / "appdata", root / "appdata-link");
  // The root has to be resolved like the path, since the text ".../appdata/db.sqlite" doesn't
  // begin with ".../appdata-link/".
  EXPECT_TRUE(check_open_path(root / "appdata/db.sqlite", ScopeRoots{{root / "appdata-link"}}).ok());
}

using FileUrlScope = TempTree;
TEST_F(FileUrlScope, OnlyFilesBelowTheFilesFolderResolve) {
  const fs::path files = root / "appdata/files";
  auto url = [](const fs::path& p) { return file_url_for(p); };
  // The whole path is encoded as one segment, slashes included. é becomes %C3%A9, its two UTF-8
  // bytes.
  EXPECT_EQ(url("/a b/é.png"), "bvfile://localhost/%2Fa%20b%2F%C3%A9.png");
  // The limit is narrower than for opening paths: db.sqlite lies in appdata but outside files, so
  // it isn't served. Folders, an encoded NUL, broken escapes, another host and the file scheme are
  // refused too.
  struct Case {
    std::string url;
    bool served;
  } cases[] = {
      {url(files / "sub/photo.png"), true},
      {url(files / "sub/photo.png") + "?v=1#x", true},
      {"bvfile://localhost" + (files / "sub/photo.png").string(), true},  // slashes left plain
      {url(files / "ok-link"), true},
      {url(root / "appdata/db.sqlite"), false},
      {url(files / "../db.sqlite"), false},
      {url(files / "sub/../../db.sqlite"), false},
      {url(files / "link-out/secret.txt"), false},
      {url(files / "secret-link"), false},
      {url(files / "sub"), false},
      {url(files), false},
      {url(files / "missing"), false},
      {"bvfile://localhost/%2Fetc%2Fpasswd", false},
      {"bvfile://localhost/" + std::string("%2F") + "x%00", false},
      {"bvfile://localhost/%zz", false},
      {"bvfile://other/%2Fetc", false},
      {"file://" + (files / "sub/photo.png").string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = resolve_file_url(c.url, files);
    EXPECT_EQ(r.ok(), c.served);
    if (r.ok()) {
      // Each served case leads to the same photo. For ok-link this means the link's target is
      // returned, not the link.
      EXPECT_EQ(*r, fs::canonical(files / "sub/photo.png"));
    }
  }
}

TEST(DownloadFolder, ReadsTheXdgUserDirs) {
  bv::testing::TempDir tmp{"bv-xdg"};
  const fs::path cfg = tmp.path();
  // The environment belongs to the whole process, so the old values are kept and put back at the
  // end.
  const std::string old_cfg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  const std::string old_home = getenv("HOME") ? getenv("HOME") : "";
  setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
  setenv("HOME", "/home/u", 1);
  // With no user-dirs.dirs file the result is Downloads in the home folder, whether or not that
  // folder exists.
  EXPECT_EQ(xdg_download_dir(), fs::path("/home/u/Downloads"));
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next read. $HOME in the value is expanded, giving /home/u/Téléchargements.
  std::ofstream(cfg / "user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
  EXPECT_EQ(xdg_download_dir(), fs::path("/home/u/Téléchargements"));
  // An absolute value is taken as it stands, without the home folder.
  std::ofstream(cfg / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/data/dl\"\n";
  EXPECT_EQ(xdg_download_dir(), fs::path("/data/dl"));
  // Without $HOME, the home folder comes from the password database.
  fs::remove(cfg / "user-dirs.dirs");
  unsetenv("HOME");
  EXPECT_EQ(xdg_download_dir(), fs::path(getpwuid(getuid())->pw_dir) / "Downloads");
  // An empty saved value stands for a variable that wasn't set, so it is removed again.
  setenv("XDG_CONFIG_HOME", old_cfg.c_str(), 1);
  if (old_cfg.empty()) unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", old_home.c_str(), 1);
}

}  // namespace
