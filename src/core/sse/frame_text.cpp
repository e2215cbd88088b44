#include "core/sse/frame_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json/json.h"
#include "core/sse/frames.h"

namespace bv::sse {
namespace {

using Member = FrameReader::Member;

// The members read from the frame's objects (the outer object, its "data"
// and that one's "data"); any other key is only checked.
enum Field { kType, kAccount, kThread, kBot, kRoom, kId, kTitle, kAvatar, kSeq, kMessage, kData, kDone, kText, kNone };

Field field_of(std::string_view key) {
  static constexpr std::pair<std::string_view, Field> kFields[] = {
      {"type", kType}, {"account_id", kAccount}, {"thread_id", kThread}, {"bot_id", kBot}, {"room_id", kRoom},
      {"id", kId},     {"title", kTitle},        {"avatar", kAvatar},    {"seq", kSeq},    {"message", kMessage},
      {"data", kData}, {"done", kDone},          {"text", kText},
  };
  for (const auto& [name, field] : kFields)
    if (name == key) return field;
  return kNone;
}

struct Slots {
  Member m[kNone];
  Slots* child = nullptr;  // for the member "data" when it is an object
};

// A character as UTF-8.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Past this many keys in one object the reader leaves the block to the
// parser rather than look for duplicates the slow way.
constexpr size_t kMaxKeys = 64;

// Checks one JSON value. The reading pass (kWrite false) notes where the
// members of interest lie and counts every place where the text as received
// differs from the writer's form (white space outside strings, an escape
// written otherwise); the writing pass (kWrite true) writes the compact
// form to `out`, as the frame's writer writes it. Every function returns
// false for "unsure": text that does not parse, or that the reader does not
// handle itself.
template <bool kWrite>
class Scanner {
 public:
  Scanner(std::string_view text, std::string* out, std::vector<std::string_view>& keys)
      : p_(text.data()), e_(text.data() + text.size()), base_(text.data()), out_(out), keys_(keys) {}

  void ws() {
    const char* from = p_;
    while (p_ < e_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    if (p_ != from) ++rewrites_;
  }
  bool at_end() const { return p_ == e_; }
  bool at(char c) const { return p_ < e_ && *p_ == c; }

  bool value(Slots* slots, Member::Kind& kind) {
    if (p_ >= e_) return false;
    switch (*p_) {
      case '{': kind = Member::Object; return object(slots);
      case '[': kind = Member::Array; return array();
      case '"': {
        std::string_view content;
        return string(kind, content);
      }
      case 't': kind = Member::True; return literal("true");
      case 'f': kind = Member::False; return literal("false");
      case 'n': kind = Member::Null; return literal("null");
      default: kind = Member::Number; return number();
    }
  }

  // One member: its key, the colon and its value, noted in `slots` when it
  // is one of interest.
  bool member(Slots* slots, size_t first_key) {
    if (!at('"')) return false;
    Member::Kind key_kind;
    std::string_view key;
    if (!string(key_kind, key) || key_kind != Member::Text) return false;
    if (keys_.size() - first_key >= kMaxKeys) return false;
    for (size_t i = first_key; i < keys_.size(); ++i)
      if (keys_[i] == key) return false;  // the later would win: left to the parser
    keys_.push_back(key);
    ws();
    if (!at(':')) return false;
    ++p_;
    put(':');
    ws();
    const Field field = slots ? field_of(key) : kNone;
    const size_t begin = static_cast<size_t>(p_ - base_);
    const size_t rewrites = rewrites_;
    Member::Kind kind;
    if (!value(field == kData ? slots->child : nullptr, kind)) return false;
    if (field != kNone) slots->m[field] = Member{kind, rewrites_ == rewrites, begin, static_cast<size_t>(p_ - base_)};
    return true;
  }

  bool object(Slots* slots) {
    if (++depth_ > json::kMaxDepth) return false;
    ++p_;
    put('{');
    const size_t first_key = keys_.size();
    ws();
    if (at('}')) {
      ++p_;
      put('}');
      --depth_;
      return true;
    }
    for (;;) {
      if (!member(slots, first_key)) return false;
      ws();
      if (at(',')) {
        ++p_;
        put(',');
        ws();
        continue;
      }
      if (!at('}')) return false;
      ++p_;
      put('}');
      break;
    }
    keys_.resize(first_key);
    --depth_;
    return true;
  }

  bool array() {
    if (++depth_ > json::kMaxDepth) return false;
    ++p_;
    put('[');
    ws();
    if (at(']')) {
      ++p_;
      put(']');
      --depth_;
      return true;
    }
    for (;;) {
      Member::Kind kind;
      if (!value(nullptr, kind)) return false;
      ws();
      if (at(',')) {
        ++p_;
        put(',');
        ws();
        continue;
      }
      if (!at(']')) return false;
      ++p_;
      put(']');
      break;
    }
    --depth_;
    return true;
  }

  // A string; `content` is its raw text between the quotes. Kind Text when
  // it holds no escape (its compact form is then the text as received).
  // The text between escapes is checked (and written) a run at a time.
  bool string(Member::Kind& kind, std::string_view& content) {
    const char* start = ++p_;
    if (!text_run() || p_ >= e_) return false;
    if (*p_ == '"') {
      content = std::string_view(start, static_cast<size_t>(p_ - start));
      put('"');
      put(content);
      put('"');
      ++p_;
      kind = Member::Text;
      return true;
    }
    kind = Member::EscapedText;
    put('"');
    put(std::string_view(start, static_cast<size_t>(p_ - start)));
    while (p_ < e_) {
      if (*p_ == '"') {
        content = std::string_view(start, static_cast<size_t>(p_ - start));
        put('"');
        ++p_;
        return true;
      }
      if (!escape()) return false;
      const char* from = p_;
      if (!text_run()) return false;
      put(std::string_view(from, static_cast<size_t>(p_ - from)));
    }
    return false;
  }

 private:
  // True when one of the eight bytes of `w` ends a run of plain ASCII text:
  // a control character, a quote, a backslash or a byte of a longer
  // character. (A hit may show in a byte after the first that ends it.)
  static bool ends_run(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    return ((w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | has_zero(w ^ (kOnes * '"')) |
            has_zero(w ^ (kOnes * '\\'))) != 0;
  }

  // Moves over plain ASCII text (no control character, quote or
  // backslash): sixteen bytes at a time with SSE2, then eight. Stops at or
  // before the first byte that ends the run.
  void skip_ascii() {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (e_ - p_ >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      // A signed comparison: bytes from 0x80 are below 0x20 too.
      const __m128i stop =
          _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
      if (mask != 0) {
        p_ += __builtin_ctz(mask);
        return;
      }
      p_ += 16;
    }
#endif
    uint64_t w;
    while (e_ - p_ >= 8 && (std::memcpy(&w, p_, 8), !ends_run(w))) p_ += 8;
  }

  // Moves past unescaped characters up to a quote, a backslash or the end;
  // false at a control character or invalid UTF-8.
  bool text_run() {
    for (;;) {
      skip_ascii();
      if (p_ >= e_ || *p_ == '"' || *p_ == '\\') return true;
      if (!plain_char()) return false;
      // Text of longer characters (Han, say) is read one after another.
      while (p_ < e_ && static_cast<unsigned char>(*p_) >= 0x80)
        if (!plain_char()) return false;
    }
  }

  // One escape (at the backslash), written as the writer writes its
  // character; the reading pass counts it when the writer writes it
  // otherwise.
  bool escape() {
    const char* from = p_;
    char32_t cp;
    if (!decode_escape(cp)) return false;
    if constexpr (kWrite) {
      put_code_point(*out_, cp);
    } else {
      std::string written;  // at most six bytes: no allocation
      put_code_point(written, cp);
      if (written != std::string_view(from, static_cast<size_t>(p_ - from))) ++rewrites_;
    }
    return true;
  }

  bool decode_escape(char32_t& cp) {
    if (++p_ >= e_) return false;
    switch (*p_++) {
      case '"': cp = '"'; return true;
      case '\\': cp = '\\'; return true;
      case '/': cp = '/'; return true;
      case 'b': cp = '\b'; return true;
      case 'f': cp = '\f'; return true;
      case 'n': cp = '\n'; return true;
      case 'r': cp = '\r'; return true;
      case 't': cp = '\t'; return true;
      case 'u': return unicode_escape(cp);
      default: return false;
    }
  }

  // The rest of a "\\u" escape, with the low half of a surrogate pair.
  bool unicode_escape(char32_t& cp) {
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      char32_t low;
      if (e_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    return true;
  }

  // One unescaped character of a string: not a control character, and
  // valid UTF-8 (the ranges of the Unicode standard's table of well-formed
  // sequences: no overlong form, no surrogate, nothing past U+10FFFF).
  bool plain_char() {
    const auto* u = reinterpret_cast<const unsigned char*>(p_);
    const size_t left = static_cast<size_t>(e_ - p_);
    const unsigned char c = u[0];
    // The common case first: three bytes whose lead byte puts no bound on
    // the next other than being a continuation byte (most Han text).
    if (((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) && left >= 3 && (u[1] & 0xC0) == 0x80 &&
        (u[2] & 0xC0) == 0x80) {
      p_ += 3;
      return true;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x20) return false;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (len == 0 || left < len) return false;
    if (len > 1 && (u[1] < lo || u[1] > hi)) return false;
    for (size_t k = 2; k < len; ++k)
      if ((u[k] & 0xC0) != 0x80) return false;
    p_ += len;
    return true;
  }

  bool hex4(char32_t& cp) {
    if (e_ - p_ < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      cp <<= 4;
      if (c >= '0' && c <= '9') cp |= static_cast<char32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') cp |= static_cast<char32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') cp |= static_cast<char32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // A decoded character as the writer writes it inside a string.
  static void put_code_point(std::string& out, char32_t cp) {
    if (cp < 0x20 || cp == '"' || cp == '\\') {
      json::append_escape(out, static_cast<unsigned char>(cp));
    } else {
      append_utf8(out, cp);
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(e_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    put(word);
    return true;
  }

  // Integers only, and only those the parser keeps as integers (a signed
  // one fits 64 bits, an unsigned one 64 bits unsigned); "-0" is written
  // as "0", so it is left to the parser too.
  bool number() {
    const char* start = p_;
    const bool negative = at('-');
    if (negative) ++p_;
    if (p_ >= e_) return false;
    if (*p_ == '0') {
      ++p_;
      if (p_ < e_ && *p_ >= '0' && *p_ <= '9') return false;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < e_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    if (p_ < e_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    if (negative) {
      int64_t v = 0;
      const auto r = std::from_chars(start, p_, v);
      if (r.ec != std::errc() || r.ptr != p_ || v == 0) return false;
    } else {
      uint64_t v = 0;
      const auto r = std::from_chars(start, p_, v);
      if (r.ec != std::errc() || r.ptr != p_) return false;
    }
    put(std::string_view(start, static_cast<size_t>(p_ - start)));
    return true;
  }

  void put(char c) {
    if constexpr (kWrite) out_->push_back(c);
  }
  void put(std::string_view text) {
    if constexpr (kWrite) out_->append(text);
  }

  const char* p_;
  const char* e_;
  const char* base_;
  std::string* out_;
  std::vector<std::string_view>& keys_;
  size_t depth_ = 0;
  size_t rewrites_ = 0;  // places where the text differs from the writer's form
};

// The objects of interest of one frame: the outer object, its "data" and
// that one's "data", over the data text they were read from.
struct Read {
  Slots root, inner, innermost;
  std::string_view text;

  explicit Read(std::string_view data_text) : text(data_text) {
    root.child = &inner;
    inner.child = &innermost;
  }
  Read(const Read&) = delete;
  Read& operator=(const Read&) = delete;
  std::string_view slice(const Member& m) const { return text.substr(m.begin, m.end - m.begin); }
  // A text member: its text between the quotes.
  std::string_view text_of(const Member& m) const { return text.substr(m.begin + 1, m.end - m.begin - 2); }
  // What the frame's object `data` (read into `d`) tells: done, and its text.
  void note_data(const Slots& d, FrameText& out) const {
    out.done = d.m[kDone].kind == Member::True;
    const Member& t = d.m[kText];
    if (t.kind != Member::Text && t.kind != Member::EscapedText) return;
    out.text = text_of(t);
    out.text_escaped = t.kind == Member::EscapedText;
  }
};

// The text of `message` or `data` as received, and whether that is already
// the writer's compact form.
struct Value {
  std::string_view text;
  bool compact = true;
};

using Outcome = FrameReader::Outcome;

// A reply envelope {"data":{"type":"reply",...}}: the frame is built from
// the inner object, whose members that are not text stay absent. Gives the
// frame's data through `data`.
Outcome read_reply(const Read& r, FrameText& out, Value& data) {
  out.type = "reply";
  for (auto [field, slot] : {std::pair{kAccount, &out.account_id},
                             {kThread, &out.thread_id},
                             {kBot, &out.bot_id},
                             {kRoom, &out.room_id},
                             {kTitle, &out.title},
                             {kAvatar, &out.avatar}}) {
    const Member& m = r.inner.m[field];
    if (m.kind == Member::EscapedText) return Outcome::Unsure;
    if (m.kind == Member::Text) *slot = r.text_of(m);
  }
  if (!out.title) {
    const Member& m = r.root.m[kTitle];
    if (m.kind == Member::EscapedText) return Outcome::Unsure;
    if (m.kind == Member::Text) out.title = r.text_of(m);
  }
  const Member& d = r.inner.m[kData];
  data = d.kind == Member::Absent ? Value{"{}"} : Value{r.slice(d), d.compact};
  if (d.kind == Member::Object) r.note_data(r.innermost, out);
  return Outcome::Frame;
}

// Any other object is read as a frame: null is absent, a value of the
// wrong kind drops the frame.
Outcome read_plain(const Read& r, FrameText& out, Value& message, Value& data) {
  for (auto [field, slot] : {std::pair{kType, &out.type},
                             {kAccount, &out.account_id},
                             {kThread, &out.thread_id},
                             {kBot, &out.bot_id},
                             {kRoom, &out.room_id},
                             {kId, &out.id},
                             {kTitle, &out.title},
                             {kAvatar, &out.avatar}}) {
    const Member& m = r.root.m[field];
    if (m.kind == Member::EscapedText) return Outcome::Unsure;
    if (m.kind == Member::Text) *slot = r.text_of(m);
    else if (m.kind != Member::Absent && m.kind != Member::Null) return Outcome::NoFrame;
  }
  const Member& seq = r.root.m[kSeq];
  if (seq.kind == Member::Number) {
    const std::string_view digits = r.slice(seq);
    int64_t v = 0;
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (res.ec != std::errc()) return Outcome::NoFrame;  // above the signed range
    out.seq_text = digits;
  } else if (seq.kind != Member::Absent && seq.kind != Member::Null) {
    return Outcome::NoFrame;
  }
  const Member& m = r.root.m[kMessage];
  if (m.kind != Member::Absent && m.kind != Member::Null) message = Value{r.slice(m), m.compact};
  const Member& d = r.root.m[kData];
  if (d.kind != Member::Absent && d.kind != Member::Null) data = Value{r.slice(d), d.compact};
  if (d.kind == Member::Object) r.note_data(r.inner, out);
  return Outcome::Frame;
}

// The frame's JSON text, fields in the record's order: each copied as
// received, or written compactly when received otherwise.
void write_json(FrameText& out, const Value& message, const Value& data, size_t size_hint,
                std::vector<std::string_view>& keys) {
  std::string& j = out.json;
  j.reserve(size_hint + 32);
  j.push_back('{');
  auto put_key = [&](std::string_view key) {
    if (j.size() > 1) j.push_back(',');
    j.push_back('"');
    j.append(key);
    j += "\":";
  };
  for (auto [key, slot] : {std::pair{std::string_view("type"), &out.type},
                           {"account_id", &out.account_id},
                           {"thread_id", &out.thread_id},
                           {"bot_id", &out.bot_id},
                           {"room_id", &out.room_id},
                           {"id", &out.id},
                           {"title", &out.title},
                           {"avatar", &out.avatar}}) {
    if (!*slot) continue;
    put_key(key);
    j.push_back('"');
    j.append(**slot);
    j.push_back('"');
  }
  for (auto [key, value] :
       {std::pair{std::string_view("seq"), Value{out.seq_text}}, {"message", message}, {"data", data}}) {
    if (value.text.empty()) continue;
    put_key(key);
    if (value.compact) {
      j.append(value.text);
      continue;
    }
    keys.clear();
    Scanner<true> writer(value.text, &j, keys);
    Member::Kind kind;
    (void)writer.value(nullptr, kind);  // read once already: it parses
  }
  j.push_back('}');
}

}  // namespace

FrameReader::Outcome FrameReader::read(std::string_view block, FrameText& out) {
  const auto text = data_text(block, scratch_);
  if (!text || text->empty()) return Outcome::NoFrame;

  keys_.clear();
  Read r(*text);
  Scanner<false> scan(*text, nullptr, keys_);
  scan.ws();
  if (!scan.at('{') || !scan.object(&r.root)) return Outcome::Unsure;
  scan.ws();
  if (!scan.at_end()) return Outcome::Unsure;

  out.clear();
  Value message, data;
  const Member& type = r.inner.m[kType];
  const bool envelope = r.root.m[kData].kind == Member::Object;
  // An escaped "type" may spell "reply": left to the parser.
  if (envelope && type.kind == Member::EscapedText) return Outcome::Unsure;
  const bool reply = envelope && type.kind == Member::Text && r.text_of(type) == "reply";
  const Outcome got = reply ? read_reply(r, out, data) : read_plain(r, out, message, data);
  if (got != Outcome::Frame) return got;
  out.message_text = message.text;
  out.data_text = data.text;
  write_json(out, message, data, text->size(), keys_);
  return Outcome::Frame;
}

void FrameText::clear() {
  json.clear();
  done = false;
  for (auto* field : {&type, &account_id, &thread_id, &bot_id, &room_id, &id, &title, &avatar}) field->reset();
  seq_text = {};
  message_text = {};
  data_text = {};
  text.reset();
  text_escaped = false;
}

namespace {
char32_t hex4_at(std::string_view s, size_t at) {
  char32_t cp = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    cp = (cp << 4) | static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return cp;
}

// The characters of a string's text between its quotes, which the reader
// checked (every escape complete, surrogates paired).
std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  for (size_t slash; (slash = raw.find('\\', i)) != std::string_view::npos;) {
    out.append(raw.substr(i, slash - i));
    const char c = raw[slash + 1];
    i = slash + 2;
    switch (c) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        char32_t cp = hex4_at(raw, i);
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4_at(raw, i + 2) - 0xDC00);
          i += 6;
        }
        append_utf8(out, cp);
        break;
      }
      default: out.push_back(c);  // '"', '\\' or '/'
    }
  }
  out.append(raw.substr(i));
  return out;
}

std::optional<std::string> owned(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// A text the reader checked: it parses.
std::optional<OrderedJson> parsed(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return json::parse_ordered(text).value();
}
}  // namespace

SseFrame FrameText::to_frame() const {
  SseFrame f;
  f.type = owned(type);
  f.account_id = owned(account_id);
  f.thread_id = owned(thread_id);
  f.bot_id = owned(bot_id);
  f.room_id = owned(room_id);
  f.id = owned(id);
  f.title = owned(title);
  f.avatar = owned(avatar);
  if (!seq_text.empty()) {
    int64_t v = 0;
    std::from_chars(seq_text.data(), seq_text.data() + seq_text.size(), v);
    f.seq = v;
  }
  f.message = parsed(message_text);
  f.data = parsed(data_text);
  return f;
}

bool LiveFrame::done() const {
  if (text_) return text_->done;
  const auto& d = frame_->data;
  if (!d || !d->is_object()) return false;
  const auto it = d->find("done");
  return it != d->end() && it->is_boolean() && it->get<bool>();
}

const std::optional<OrderedJson>& LiveFrame::message() const {
  if (!text_) return frame_->message;
  if (!message_) message_ = parsed(text_->message_text);
  return *message_;
}

const std::optional<OrderedJson>& LiveFrame::data() const {
  if (!text_) return frame_->data;
  if (!data_) data_ = parsed(text_->data_text);
  return *data_;
}

std::optional<std::string> LiveFrame::text() const {
  if (text_) {
    if (!text_->text) return std::nullopt;
    return text_->text_escaped ? unescape(*text_->text) : std::string(*text_->text);
  }
  const auto& d = frame_->data;
  if (!d || !d->is_object()) return std::nullopt;
  const auto it = d->find("text");
  if (it == d->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

SseFrame LiveFrame::record() const { return text_ ? text_->to_frame() : *frame_; }

}  // namespace bv::sse
