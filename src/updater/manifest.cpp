/*
 * Fills an endpoint template with the platform's variables, and turns the manifest JSON into the
 * address and signature of one package. parse_manifest_text parses the text and hands it to
 * parse_manifest, which accepts either a `platforms` object or a single top-level package.
 * platform_keys and choose_package then pick the entry, with the order of the keys deciding. Bad
 * input comes back as an Error, not as a partly filled Manifest.
 */
#include "updater/manifest.h"

#include <curl/curl.h>

#include <string_view>

#include "core/text/text.h"
#include "updater/semver.h"

namespace bv::updater {
namespace {

// A missing key and a null both give an empty optional, and any type but a string is an Error, so
// the caller decides whether absence is a failure. {"notes": null} reads like no notes at all,
// while {"notes": 5} fails.
Result<std::optional<std::string>> string_field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return Error(std::string("invalid type: ") + it->type_name() + " for `" + key + "`, expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

// RFC 3339 date-time ("2026-11-13T17:06:00Z", fractions and offsets allowed),
// read by hand in one pass: the text comes from the update endpoint, and a
// backtracking matcher would recurse once per character of a long fraction.
std::optional<std::string> rfc3339_error(std::string_view s) {
  size_t i = 0;
  // A failed step only clears `shape` and reading goes on, which works because digits and one_of
  // check the bounds themselves. The numbers mean nothing until `shape` has been tested below.
  bool shape = true;
  auto digits = [&](size_t n) {
    int v = 0;
    for (size_t k = 0; k < n; ++k, ++i) {
      if (i >= s.size() || s[i] < '0' || s[i] > '9') {
        shape = false;
        return 0;
      }
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto one_of = [&](std::string_view set) {
    if (i < s.size() && set.find(s[i]) != std::string_view::npos) return s[i++];
    shape = false;
    return '\0';
  };
  const int year = digits(4);
  one_of("-");
  const int month = digits(2);
  one_of("-");
  const int day = digits(2);
  one_of("Tt ");
  const int hour = digits(2);
  one_of(":");
  const int minute = digits(2);
  one_of(":");
  const int second = digits(2);
  if (shape && i < s.size() && s[i] == '.') {
    ++i;
    // At least one digit must follow the dot, so "17:06:00.Z" fails. The digits are skipped
    // without being converted, so a long fraction cannot overflow.
    const size_t first = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == first) shape = false;
  }
  int off_hour = 0, off_minute = 0;
  if (shape) {
    // The zone is required. "Z" ends the text, while a sign must be followed by hours and minutes:
    // "+08:00" gives 8 and 0.
    const char zone = one_of("Zz+-");
    if (zone == '+' || zone == '-') {
      off_hour = digits(2);
      one_of(":");
      off_minute = digits(2);
    }
  }
  if (!shape || i != s.size()) return "input is not a valid RFC 3339 date-time";
  // February has 29 days here, and the leap test takes one away in common years: 2026-02-29 is
  // refused, 2000-02-29 passes through the 400 rule, and 1900-02-29 does not.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is tested first because it indexes kDays. Second 60 is let through for leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap) || hour > 23 ||
      minute > 59 || second > 60 || off_hour > 23 || off_minute > 59)
    return "input is out of range";
  return std::nullopt;
}

// With flags 0 libcurl does not supply or guess a scheme, so "example.com/x" fails. The error text
// is a static string, which is why the handle can be freed before it is read.
Status valid_url(const std::string& url) {
  CURLU* u = curl_url();
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return Error(curl_url_strerror(rc));
  return {};
}

// The search resumes behind the inserted text, so a value that itself contains `from` is not
// replaced again. `from` must not be empty, since that matches at every position.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

Result<Manifest> parse_manifest_text(std::string_view json_text) {
  auto doc = json::parse(json_text);
  if (!doc.ok()) return Error("error decoding response body: " + doc.error().message());
  return parse_manifest(*doc);
}

Result<Manifest> parse_manifest(const Json& j) {
  if (!j.is_object())
    return Error(std::string("invalid type: ") + j.type_name() + ", expected a release manifest object");
  Manifest m;
  auto version = string_field(j, "version");
  if (!version.ok()) return std::move(version).error();
  if (!*version) return Error("missing field `version`");
  // The trimmed text is what gets checked and stored, while the failure quotes the text as it was
  // received.
  std::string v(trim_v(**version));
  if (!parse_semver(v))
    return Error("invalid value for `version`: `" + text::quote_head(**version) + "` is not a semantic version");
  m.version = v;
  for (auto [key, slot] : {std::pair{"notes", &m.notes}, std::pair{"pub_date", &m.pub_date}}) {
    auto f = string_field(j, key);
    if (!f.ok()) return std::move(f).error();
    *slot = std::move(*f);
  }
  if (m.pub_date)
    if (auto e = rfc3339_error(*m.pub_date)) return Error("invalid value for `pub_date`: " + *e);

  auto platforms = j.find("platforms");
  if (platforms != j.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return Error("invalid type for `platforms`, expected an object");
    // Set before the loop so that an empty object still counts as present: choose_package then
    // reports that no key was found instead of falling back to the top-level package.
    m.platforms.emplace();
    // One bad entry fails the whole manifest, even when it belongs to another platform.
    for (const auto& [name, entry] : platforms->items()) {
      const std::string key = text::quote_head(name);
      if (!entry.is_object()) return Error("invalid type for `platforms." + key + "`, expected an object");
      auto url = string_field(entry, "url");
      if (!url.ok()) return std::move(url).error();
      auto sig = string_field(entry, "signature");
      if (!sig.ok()) return std::move(sig).error();
      if (!*url) return Error("missing field `url` in `platforms." + key + "`");
      if (!*sig) return Error("missing field `signature` in `platforms." + key + "`");
      if (Status st = valid_url(**url); !st.ok())
        return std::move(st).error().context("invalid `url` in `platforms." + key + "`");
      (*m.platforms)[name] = {**url, **sig};
    }
    return m;
  }
  auto url = string_field(j, "url");
  if (!url.ok()) return std::move(url).error();
  if (!*url) return Error("the `url` field was not set on the updater response");
  if (Status st = valid_url(**url); !st.ok()) return std::move(st).error().context("invalid `url`");
  auto sig = string_field(j, "signature");
  if (!sig.ok()) return std::move(sig).error();
  if (!*sig) return Error("the `signature` field was not set on the updater response");
  m.url = std::move(*url);
  m.signature = std::move(*sig);
  return m;
}

std::string percent_encode_version(std::string_view version) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned, or those above 7F would be negative and index outside kHex.
  // "1.2.0+b7" becomes "1.2.0%2Bb7".
  for (unsigned char c : version) {
    if (c < 0x20 || c == 0x7F || c == '+' || c > 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Result<std::string> endpoint_url(std::string_view endpoint, const UrlVariables& vars) {
  const std::pair<const char*, std::string> values[] = {
      {"current_version", percent_encode_version(vars.current_version)},
      {"target", vars.target},
      {"arch", vars.arch},
      {"bundle_type", vars.bundle_type}};
  std::string url(endpoint);
  for (const auto& [name, value] : values) replace_all(url, std::string("%7B%7B") + name + "%7D%7D", value);
  for (const auto& [name, value] : values) replace_all(url, std::string("{{") + name + "}}", value);
  // Checked after the replacements, because the values can also make the address invalid; only the
  // version was encoded.
  if (Status st = valid_url(url); !st.ok()) return std::move(st).error();
  return url;
}

// For linux, x86_64 and deb this gives "linux-x86_64-deb", then "linux-x86_64". An empty or
// "unknown" bundle type leaves just the second, so the list is never empty.
std::vector<std::string> platform_keys(const UrlVariables& vars) {
  std::vector<std::string> keys;
  if (!vars.bundle_type.empty() && vars.bundle_type != "unknown")
    keys.push_back(vars.target + "-" + vars.arch + "-" + vars.bundle_type);
  keys.push_back(vars.target + "-" + vars.arch);
  return keys;
}

Result<PlatformEntry> choose_package(const Manifest& manifest, const std::vector<std::string>& keys) {
  // parse_manifest sets both fields whenever `platforms` is absent; the empty defaults matter only
  // for a Manifest built in another way.
  if (!manifest.platforms) return PlatformEntry{manifest.url.value_or(""), manifest.signature.value_or("")};
  for (const auto& k : keys) {
    auto it = manifest.platforms->find(k);
    if (it != manifest.platforms->end()) return it->second;
  }
  std::string list = "[";
  for (size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  list += "]";
  return Error("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

}  // namespace bv::updater
