#include "core/sse/frames.h"

#include <cstdint>

namespace bv::sse {

std::string utf8_lossy(std::string_view in) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Consume the longest valid prefix; an invalid or cut sequence becomes one
    // replacement character.
    size_t j = i + 1;
    size_t got = 0;
    while (got < need && j < n) {
      unsigned char b = s[j];
      unsigned char l = got == 0 ? lo : 0x80;
      unsigned char h = got == 0 ? hi : 0xBF;
      if (b < l || b > h) break;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(reinterpret_cast<const char*>(s + i), need + 1);
    } else {
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

bool BlockSplitter::feed(std::string_view piece, const std::function<bool(std::string)>& on_block,
                         const std::function<void()>& on_overflow) {
  while (!piece.empty()) {
    if (skipping_) {
      // Look for the "\n\n" that ends the dropped block.
      size_t k = 0;
      bool found = false;
      for (; k < piece.size(); ++k) {
        if (piece[k] == '\n') {
          if (pending_lf_) {
            found = true;
            ++k;
            break;
          }
          pending_lf_ = true;
        } else {
          pending_lf_ = false;
        }
      }
      piece.remove_prefix(k);
      if (!found) return true;
      skipping_ = false;
      pending_lf_ = false;
      continue;
    }
    // Search from one byte back so a pair split across pieces is found.
    size_t start = buf_.empty() ? 0 : buf_.size() - 1;
    buf_.append(piece);
    piece = {};
    size_t from = 0;
    size_t pos;
    while ((pos = buf_.find("\n\n", std::max(start, from))) != std::string::npos) {
      std::string block = utf8_lossy(std::string_view(buf_).substr(from, pos - from));
      from = pos + 2;
      start = from;
      if (!on_block(std::move(block))) {
        buf_.clear();
        return false;
      }
    }
    buf_.erase(0, from);
    if (buf_.size() > max_) {
      // Keep the trailing "\n" in mind: it may be the first half of the end.
      pending_lf_ = !buf_.empty() && buf_.back() == '\n';
      buf_.clear();
      skipping_ = true;
      if (on_overflow) on_overflow();
    }
  }
  return true;
}

std::optional<OrderedJson> parse_block(std::string_view block, LineEnds ends) {
  std::string joined;
  bool any = false;
  size_t pos = 0;
  while (pos <= block.size()) {
    size_t nl = block.find('\n', pos);
    bool last = nl == std::string_view::npos;
    std::string_view line = block.substr(pos, last ? std::string_view::npos : nl - pos);
    if (!last && ends == LineEnds::CrLf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= 5 && line.substr(0, 5) == "data:") {
      std::string_view rest = line.substr(5);
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      if (any) joined.push_back('\n');
      joined.append(rest);
      any = true;
    }
    if (last) break;
    pos = nl + 1;
  }
  if (!any || joined.empty()) return std::nullopt;
  OrderedJson value = OrderedJson::parse(joined, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<SseFrame> normalize(OrderedJson value) {
  if (!value.is_object()) return std::nullopt;
  auto inner = value.find("data");
  if (inner != value.end() && inner->is_object()) {
    const OrderedJson& d = *inner;
    auto type = d.find("type");
    if (type != d.end() && type->is_string() && type->get_ref<const std::string&>() == "reply") {
      auto str = [&](const OrderedJson& obj, const char* key) -> std::optional<std::string> {
        auto it = obj.find(key);
        if (it != obj.end() && it->is_string()) return it->get<std::string>();
        return std::nullopt;
      };
      SseFrame f;
      f.type = "reply";
      f.account_id = str(d, "account_id");
      f.thread_id = str(d, "thread_id");
      f.bot_id = str(d, "bot_id");
      f.room_id = str(d, "room_id");
      f.title = str(d, "title");
      if (!f.title) f.title = str(value, "title");
      f.avatar = str(d, "avatar");
      auto data = d.find("data");
      f.data = data != d.end() ? *data : OrderedJson::object();
      return f;
    }
  }
  auto frame = SseFrame::from_json(value);
  if (!frame) return std::nullopt;
  return std::move(frame).value();
}

std::optional<SseFrame> frame_from_block(std::string_view block, LineEnds ends) {
  auto value = parse_block(block, ends);
  if (!value) return std::nullopt;
  return normalize(std::move(*value));
}

namespace {
// Decodes one code point at `i` (valid UTF-8 assumed; invalid bytes count as
// one non-space unit).
uint32_t decode_at(std::string_view s, size_t i, size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n;
  return cp;
}

bool is_white_space(uint32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}
}  // namespace

std::string trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len;
    if (!is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  size_t end = begin;
  size_t i = begin;
  while (i < text.size()) {
    size_t len;
    bool ws = is_white_space(decode_at(text, i, len));
    i += len;
    if (!ws) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace bv::sse
