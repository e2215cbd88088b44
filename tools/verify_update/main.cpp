// brivane-verify-update: checks a release package against a minisign public
// key and signature exactly as the program's updater does before it
// installs (the same code), and prints the result.
//
//   brivane-verify-update --pubkey FILE.pub --signature FILE.minisig
//                         [--version VERSION] PACKAGE
//
// --pubkey also takes the build setting's form (the key file's base64) in
// place of a file. With --version the signed version must match it, as the
// updater requires of the version a manifest announces. Exit status 0 when
// the package verifies, 1 when it does not (the updater's failure text is
// printed), 2 on a usage or file error.
//
//   brivane-verify-update --debian-version VERSION
//
// prints the Debian version that the package of release VERSION carries
// (0.1.106-rc1 -> 0.1.106~rc1); exit status 1 when it has none.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "updater/deb_version.h"
#include "updater/minisign.h"
#include "updater/updater.h"

namespace {

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: brivane-verify-update --pubkey FILE.pub|BASE64 --signature FILE.minisig "
               "[--version VERSION] PACKAGE\n"
               "       brivane-verify-update --debian-version VERSION\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace bv::updater;
  if (argc == 3 && std::string(argv[1]) == "--debian-version") {
    auto deb = debian_version(argv[2]);
    if (!deb) {
      std::fprintf(stderr, "%s is no semantic version without \"-\" in its pre-release and build parts\n", argv[2]);
      return 1;
    }
    std::printf("%s\n", deb->c_str());
    return 0;
  }
  std::string pubkey, signature, version, package;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string* slot = a == "--pubkey"      ? &pubkey
                        : a == "--signature" ? &signature
                        : a == "--version"   ? &version
                                             : nullptr;
    if (slot) {
      if (i + 1 >= argc) return usage();
      *slot = argv[++i];
    } else if (a.rfind("--", 0) == 0 || !package.empty()) {
      return usage();
    } else {
      package = a;
    }
  }
  if (pubkey.empty() || signature.empty() || package.empty()) return usage();

  std::string key_b64, sig_text, data;
  if (std::filesystem::is_regular_file(pubkey)) {
    std::string text;
    if (!read_file(pubkey, text)) return std::fprintf(stderr, "cannot read %s\n", pubkey.c_str()), 2;
    key_b64 = minisign::base64_encode(text);
  } else {
    key_b64 = pubkey;
  }
  if (!read_file(signature, sig_text)) return std::fprintf(stderr, "cannot read %s\n", signature.c_str()), 2;
  if (!read_file(package, data)) return std::fprintf(stderr, "cannot read %s\n", package.c_str()), 2;

  bv::Status st = minisign::verify_package(key_b64, minisign::base64_encode(sig_text), data, version);
  if (!st.ok()) {
    std::printf("FAILED: %s\n", format_updater_error({st.error().message(), true}).c_str());
    return 1;
  }
  std::printf("OK: %s verified%s%s\n", package.c_str(), version.empty() ? "" : " for version ", version.c_str());
  return 0;
}
