#include "core/sse/frames.h"

#include <cstdint>

#include "core/json/json.h"
#include "core/log/log.h"
#include "core/text/text.h"

namespace bv::sse {
namespace {
constexpr const char* kFramesTarget = "brivane_windows::core::sse";
}  // namespace

// One U+FEFF at the start of the stream is not part of the first line. The
// start of what looked like a mark but was not is given back through `held`.
std::string_view BlockSplitter::drop_mark(std::string_view raw, std::string& held) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (!started_ && !raw.empty()) {
    if (raw.front() == kBom[bom_seen_]) {
      raw.remove_prefix(1);
      if (++bom_seen_ == kBom.size()) started_ = true;
      continue;
    }
    started_ = true;
    held = kBom.substr(0, bom_seen_);
  }
  if (held.empty()) return raw;
  held.append(raw);
  return held;
}

// Lines end with CR LF, LF or CR; from here on every line end is one LF. A
// CR at the end of a piece may be followed by the LF of the next. A piece
// without CR (and not after one) is read where it lies; otherwise the runs
// between CRs are copied whole into `normal`.
std::string_view BlockSplitter::unify_line_ends(std::string_view raw, std::string& normal) {
  if (raw.empty() || (!after_cr_ && raw.find('\r') == std::string_view::npos)) return raw;
  normal.reserve(raw.size());
  size_t i = after_cr_ && raw.front() == '\n' ? 1 : 0;
  after_cr_ = false;
  while (i < raw.size()) {
    const size_t cr = raw.find('\r', i);
    if (cr == std::string_view::npos) {
      normal.append(raw.substr(i));
      break;
    }
    normal.append(raw.substr(i, cr - i));
    normal.push_back('\n');
    i = cr + 1;
    if (i == raw.size()) after_cr_ = true;
    else if (raw[i] == '\n') ++i;
  }
  return normal;
}

// While an over-long block is dropped: looks for the "\n\n" that ends it.
// Returns true when found, with `piece` past it; else the piece is used up.
bool BlockSplitter::skip_dropped(std::string_view& piece) {
  for (size_t k = 0; k < piece.size(); ++k) {
    if (piece[k] != '\n') {
      pending_lf_ = false;
    } else if (pending_lf_) {
      piece.remove_prefix(k + 1);
      skipping_ = false;
      pending_lf_ = false;
      return true;
    } else {
      pending_lf_ = true;
    }
  }
  piece = {};
  return false;
}

// A block is handed on as it lies when it is valid UTF-8 (or when it is
// to be handed on as received), else repaired.
bool BlockSplitter::deliver(std::string_view block, const OnBlock& on_block) const {
  if (utf8_ == Utf8::AsReceived || text::valid_utf8(block)) return on_block(block);
  const std::string repaired = text::repair_utf8(block);
  return on_block(repaired);
}

// Hands on every block that ends in `text` (a block found too long is
// reported and skipped) and returns where the unfinished rest begins; none
// when `on_block` asked to stop. The search for "\n\n" starts at `search`.
std::optional<size_t> BlockSplitter::cut(std::string_view text, size_t search, const OnBlock& on_block,
                                         const std::function<void()>& on_overflow) {
  size_t from = 0;
  size_t pos;
  while ((pos = text.find("\n\n", std::max(search, from))) != std::string_view::npos) {
    const std::string_view block = text.substr(from, pos - from);
    from = pos + 2;
    if (block.size() > max_) {
      if (on_overflow) on_overflow();
      continue;
    }
    if (!deliver(block, on_block)) return std::nullopt;
  }
  return from;
}

// The unfinished block is too long once its text, not counting a final LF
// that may be the first half of its end, passes the bound; then it is
// dropped and the rest of it skipped. Otherwise it is kept in the buffer.
void BlockSplitter::keep_rest(std::string_view rest, const std::function<void()>& on_overflow) {
  const bool lf_last = !rest.empty() && rest.back() == '\n';
  if (rest.size() - (lf_last ? 1 : 0) > max_) {
    pending_lf_ = lf_last;
    buf_.clear();
    skipping_ = true;
    if (on_overflow) on_overflow();
  } else if (rest.data() != buf_.data()) {
    buf_.assign(rest);
  }
}

bool BlockSplitter::feed(std::string_view raw, const OnBlock& on_block, const std::function<void()>& on_overflow) {
  std::string held;
  std::string normal;
  std::string_view piece = unify_line_ends(drop_mark(raw, held), normal);
  if (skipping_ && !skip_dropped(piece)) return true;
  if (piece.empty()) return true;
  if (buf_.empty()) {
    // Nothing held back: blocks that end inside the piece are handed on
    // straight from it, and only the unfinished rest is kept.
    const auto rest = cut(piece, 0, on_block, on_overflow);
    if (!rest) return false;
    keep_rest(piece.substr(*rest), on_overflow);
    return true;
  }
  // Searched from one byte back so a pair split across pieces is found;
  // only the new bytes are searched.
  const size_t search = buf_.size() - 1;
  buf_.append(piece);
  const auto rest = cut(buf_, search, on_block, on_overflow);
  if (!rest) {
    buf_.clear();
    return false;
  }
  buf_.erase(0, *rest);
  keep_rest(buf_, on_overflow);
  return true;
}

namespace {
// Where the line from `pos` ends (at CR or LF), or npos. A block without CR
// (every block the splitter hands on) is searched for LF alone, which is
// quick; find_first_of would call memchr once per byte.
size_t line_end(std::string_view s, size_t pos, bool has_cr) {
  if (!has_cr) return s.find('\n', pos);
  for (; pos < s.size(); ++pos)
    if (s[pos] == '\n' || s[pos] == '\r') return pos;
  return std::string_view::npos;
}
}  // namespace

std::optional<std::string_view> data_text(std::string_view block, std::string& scratch) {
  std::optional<std::string_view> first;
  bool joined = false;
  const bool has_cr = block.find('\r') != std::string_view::npos;
  size_t pos = 0;
  while (pos <= block.size()) {
    const size_t end = line_end(block, pos, has_cr);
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

std::optional<SseFrame> frame_from_received(std::string_view block) {
  if (text::valid_utf8(block)) return frame_from_block(block);
  return frame_from_block(text::repair_utf8(block));
}

}  // namespace bv::sse
