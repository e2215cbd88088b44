/*
 * Takes the account id out of a token by decoding one segment and reading a JSON string from it; a
 * failure at any step gives none rather than an error.
 */
#include "core/sse/jwt.h"

#include "core/json/json.h"
#include "core/text/text.h"

namespace bv::sse {

std::optional<std::string> account_from_jwt(std::string_view token) {
  size_t dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view seg = token.substr(dot + 1);
  if (size_t next = seg.find('.'); next != std::string_view::npos) seg = seg.substr(0, next);
  auto bytes = text::base64_decode(seg, text::Base64::UrlNoPad);
  if (!bytes) {
    std::string padded(seg);
    // Base64 comes in groups of four characters: a segment of 22 leaves 2 over and gains "==", one
    // of 23 leaves 3 and gains "=".
    if (padded.size() % 4 == 2) padded += "==";
    else if (padded.size() % 4 == 3) padded += "=";
    bytes = text::base64_decode(padded, text::Base64::Standard);
  }
  if (!bytes) return std::nullopt;
  auto value = json::parse(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  auto sub = value->find("sub");
  if (sub == value->end() || !sub->is_string()) return std::nullopt;
  return sub->get<std::string>();
}

}  // namespace bv::sse
