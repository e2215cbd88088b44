#include "core/sse/frames.h"

#include <cstdint>

#include "core/json/json.h"
#include "core/log/log.h"
#include "core/text/text.h"

namespace bv::sse {
namespace {
constexpr const char* kFramesTarget = "brivane_windows::core::sse";
}  // namespace

bool BlockSplitter::feed(std::string_view raw, const OnBlock& on_block, const std::function<void()>& on_overflow) {
  // One U+FEFF at the start of the stream is not part of the first line.
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  std::string held;  // the start of what looked like a mark, given back
  while (!started_ && !raw.empty()) {
    if (raw.front() == kBom[bom_seen_]) {
      raw.remove_prefix(1);
      if (++bom_seen_ == kBom.size()) started_ = true;
      continue;
    }
    started_ = true;
    held = kBom.substr(0, bom_seen_);
  }
  if (!held.empty()) {
    held.append(raw);
    raw = held;
  }
  // Lines end with CR LF, LF or CR; from here on every line end is one LF.
  // A CR at the end of a piece may be followed by the LF of the next. A
  // piece without CR (and not after one) is read where it lies.
  std::string normal;
  std::string_view piece = raw;
  if (after_cr_ || raw.find('\r') != std::string_view::npos) {
    normal.reserve(raw.size());
    for (char c : raw) {
      if (c == '\n' && after_cr_) {
        after_cr_ = false;
        continue;
      }
      after_cr_ = c == '\r';
      normal.push_back(after_cr_ ? '\n' : c);
    }
    piece = normal;
  }
  // A block is handed on as it lies when it is valid UTF-8, else repaired.
  auto deliver = [&](std::string_view block) {
    if (text::valid_utf8(block)) return on_block(block);
    const std::string repaired = text::repair_utf8(block);
    return on_block(repaired);
  };
  // The unfinished block is too long once its text, not counting a final
  // LF that may be the first half of its end, passes the bound; then it is
  // dropped and the rest of it skipped. Otherwise it is kept in the buffer.
  auto keep_rest = [&](std::string_view rest) {
    const bool lf_last = !rest.empty() && rest.back() == '\n';
    if (rest.size() - (lf_last ? 1 : 0) > max_) {
      pending_lf_ = lf_last;
      buf_.clear();
      skipping_ = true;
      if (on_overflow) on_overflow();
    } else if (rest.data() != buf_.data()) {
      buf_.assign(rest);
    }
  };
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
    if (buf_.empty()) {
      // Nothing held back: blocks that end inside the piece are handed on
      // straight from it, and only the unfinished rest is kept.
      size_t from = 0;
      size_t pos;
      while ((pos = piece.find("\n\n", from)) != std::string_view::npos) {
        const size_t size = pos - from;
        const size_t at = from;
        from = pos + 2;
        if (size > max_) {
          if (on_overflow) on_overflow();
          continue;
        }
        if (!deliver(piece.substr(at, size))) return false;
      }
      keep_rest(piece.substr(from));
      piece = {};
      continue;
    }
    // Search from one byte back so a pair split across pieces is found.
    size_t start = buf_.size() - 1;
    buf_.append(piece);
    piece = {};
    size_t from = 0;
    size_t pos;
    while ((pos = buf_.find("\n\n", std::max(start, from))) != std::string::npos) {
      const size_t size = pos - from;
      const size_t at = from;
      from = pos + 2;
      start = from;
      if (size > max_) {
        // Too long, even though it arrived complete in one piece.
        if (on_overflow) on_overflow();
        continue;
      }
      if (!deliver(std::string_view(buf_).substr(at, size))) {
        buf_.clear();
        return false;
      }
    }
    buf_.erase(0, from);
    keep_rest(buf_);
  }
  return true;
}

std::optional<std::string_view> data_text(std::string_view block, std::string& scratch) {
  std::optional<std::string_view> first;
  bool joined = false;
  size_t pos = 0;
  while (pos <= block.size()) {
    const size_t end = block.find_first_of("\r\n", pos);
    const bool last = end == std::string_view::npos;
    std::string_view line = block.substr(pos, last ? std::string_view::npos : end - pos);
    if (line.size() >= 5 && line.substr(0, 5) == "data:") {
      std::string_view rest = line.substr(5);
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      if (!first) {
        first = rest;
      } else {
        if (!joined) {
          scratch.assign(*first);
          joined = true;
        }
        scratch.push_back('\n');
        scratch.append(rest);
      }
    }
    if (last) break;
    pos = end + (block.substr(end, 2) == "\r\n" ? 2 : 1);
  }
  if (joined) return std::string_view(scratch);
  return first;
}

std::optional<OrderedJson> parse_block(std::string_view block) {
  std::string scratch;
  const auto text = data_text(block, scratch);
  if (!text || text->empty()) return std::nullopt;
  const std::string_view joined = *text;
  if (json::nesting_depth(joined) > json::kMaxDepth) {
    // Copying or writing such a value would overflow the stack; the frame is
    // dropped and the connection kept.
    log::warn(kFramesTarget, "sse frame dropped: " + json::too_deep_text());
    return std::nullopt;
  }
  auto value = json::parse_ordered(joined);
  if (!value.ok()) return std::nullopt;
  return std::move(*value);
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

std::optional<SseFrame> frame_from_block(std::string_view block) {
  auto value = parse_block(block);
  if (!value) return std::nullopt;
  return normalize(std::move(*value));
}

}  // namespace bv::sse
