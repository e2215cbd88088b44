// The release manifest that a check reads, the endpoint's address
// variables, and the choice of the package for this platform.
// Pure functions; safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/json.h"

namespace bv::updater {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version;  // normalised: no leading "v"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Entries by platform key; absent when the manifest has no "platforms".
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  // The top-level package, used when "platforms" is absent.
  std::optional<std::string> url, signature;
};

// Parses the manifest's JSON text. The failure text names what is wrong
// ("the `url` field was not set on the updater response", "invalid value
// for `pub_date`: ...", a JSON syntax or type error).
Result<Manifest> parse_manifest(const Json& doc);
// The same from text; a syntax error (or nesting past the JSON limit) fails
// with "error decoding response body: " and the parser's text.
Result<Manifest> parse_manifest_text(std::string_view json_text);

// What the endpoint's variables stand for.
struct UrlVariables {
  std::string current_version;
  std::string target;       // "linux"
  std::string arch;         // "x86_64"
  std::string bundle_type;  // "deb"
};

// The bytes 00-1F and 7F, "+" and every byte above 7F as "%XX"; all else stays.
std::string percent_encode_version(std::string_view version);

// Replaces "%7B%7Bname%7D%7D" and then "{{name}}" for current_version,
// target, arch and bundle_type (the version percent-encoded), and checks that
// the result is a URL (the URL parser's text when it is not).
Result<std::string> endpoint_url(std::string_view endpoint, const UrlVariables& vars);

// The platform keys to try, in order: "target-arch-bundle" (when the bundle
// type is known) then "target-arch".
std::vector<std::string> platform_keys(const UrlVariables& vars);

// The entry under the first key the manifest has (the top-level package for
// a manifest without "platforms"), or the text naming the tried keys.
Result<PlatformEntry> choose_package(const Manifest& manifest, const std::vector<std::string>& keys);

}  // namespace bv::updater
