// brivane-install-update: the update's install step as root. The program
// runs it through pkexec once the user has accepted an update:
//
//   pkexec /usr/libexec/brivane/brivane-install-update
//          --version VERSION --signature FILE.minisig PACKAGE.deb
//
// It copies the package where only root writes, verifies that copy against
// the release key built into it and installs it with apt-get
// (updater/root_install.h). Its key, package name, folder and installer are
// fixed at build time; the caller gives only the files and the version.
// Exit status 0 when installed, 1 with the reason on standard error when
// not, 2 on a wrong use.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "build_config.h"
#include "updater/minisign.h"
#include "updater/root_install.h"

#ifndef BV_INSTALL_UPDATE_WORK_ROOT
#define BV_INSTALL_UPDATE_WORK_ROOT "/var/tmp"
#endif
#ifndef BV_INSTALL_UPDATE_INSTALLER
#define BV_INSTALL_UPDATE_INSTALLER "/usr/bin/apt-get"
#endif

int main(int argc, char** argv) {
  auto request = bv::updater::parse_root_request(std::vector<std::string>(argv + 1, argv + argc));
  if (!request) {
    std::fprintf(stderr, "usage: brivane-install-update --version VERSION --signature FILE.minisig PACKAGE.deb\n");
    return 2;
  }
  // Nothing of the caller's environment decides what runs here.
  ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
  bv::updater::RootInstallConfig config;
#ifdef BV_INSTALL_UPDATE_PUBKEY_FILE
  // The test build's key file at a path fixed at build time.
  std::ifstream key_file(BV_INSTALL_UPDATE_PUBKEY_FILE, std::ios::binary);
  config.public_key = bv::updater::minisign::base64_encode(std::string(std::istreambuf_iterator<char>(key_file), {}));
#else
  config.public_key = bv::build::kUpdatePublicKey;
#endif
  config.package_name = "brivane";
  config.work_root = BV_INSTALL_UPDATE_WORK_ROOT;
  config.installer = {BV_INSTALL_UPDATE_INSTALLER, "install", "-y"};
  // pkexec names the user it acts for; the files must be that user's.
  if (const char* uid = std::getenv("PKEXEC_UID"); uid && *uid) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(uid, &end, 10);
    if (*end != '\0') return std::fprintf(stderr, "brivane-install-update: bad PKEXEC_UID\n"), 2;
    config.owner = static_cast<uid_t>(v);
  }
  bv::Status st = bv::updater::root_install(config, *request);
  if (!st.ok()) {
    std::fprintf(stderr, "%s\n", st.error().chain().c_str());
    return 1;
  }
  return 0;
}
