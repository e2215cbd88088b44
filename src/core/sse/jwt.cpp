#include "core/sse/jwt.h"

#include <cstdint>

#include <nlohmann/json.hpp>

namespace bv::sse {

std::optional<std::string> base64_decode(std::string_view text, bool url, bool padded) {
  auto value = [url](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (url ? '-' : '+')) return 62;
    if (c == (url ? '_' : '/')) return 63;
    return -1;
  };
  size_t data_len = text.size();
  if (padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t pads = 0;
    while (pads < 2 && data_len > 0 && text[data_len - 1] == '=') {
      --data_len;
      ++pads;
    }
    if (pads != (4 - data_len % 4) % 4) return std::nullopt;
  }
  if (data_len % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(data_len * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data_len; ++i) {
    int v = value(text[i]);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> account_from_jwt(std::string_view token) {
  size_t dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view seg = token.substr(dot + 1);
  if (size_t next = seg.find('.'); next != std::string_view::npos) seg = seg.substr(0, next);
  auto bytes = base64_decode(seg, true, false);
  if (!bytes) {
    std::string padded(seg);
    if (padded.size() % 4 == 2) padded += "==";
    else if (padded.size() % 4 == 3) padded += "=";
    bytes = base64_decode(padded, false, true);
  }
  if (!bytes) return std::nullopt;
  auto value = nlohmann::json::parse(*bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto sub = value.find("sub");
  if (sub == value.end() || !sub->is_string()) return std::nullopt;
  return sub->get<std::string>();
}

}  // namespace bv::sse
