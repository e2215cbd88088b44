// Live stream throughput through a real loopback socket: the tests' loopback
// server writes the same event stream of N frames to every connection, one
// write per frame as a streaming service flushes each event. Leg A is the
// stream engine reading it through libcurl up to its `frame` events (with
// thinking tickers attached, as in the program); leg B is libcurl with a
// write callback that only counts the bytes. Each round runs A-B-B-A; the
// figure is the median over three rounds. Every engine leg must deliver the
// frames the full reading (frame_from_block, to_json_text) gives for the
// same stream, in the same order (count and hash), or the run fails.
//
// Also shown, from memory (no socket): frames per second and MB/s through
// block splitting and frame reading, the engine's path (with and without
// the notification service) next to the full reading and next to the
// floor under any reading (cutting blocks and one copy, checking nothing).
//
// Four streams are measured in turn: frames of about 230 bytes, of 4 KB, of
// 64 KB, and a mix of the three; each stream holds about the same number of
// bytes. Each loopback round runs A-B-N-N-B-A, N being the engine with the
// program's notification service taking each frame (on the headless
// platform, the window hidden).
// Run by hand: build/bench/bench_sse_stream [MB per stream [memory]]
// ("memory": the readings from memory only).
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../tests/common/loopback_server.h"
#include "app/notify/notify_service.h"
#include "core/sse/frames.h"
#include "core/sse/stream_engine.h"
#include "platform/headless/headless_platform.h"

using namespace std::chrono;
using Steady = steady_clock;

namespace {

// FNV-1a over each frame's text, frames kept apart by their lengths.
struct Hash {
  uint64_t h = 1469598103934665603ull;
  void add(std::string_view s) {
    for (unsigned char c : std::to_string(s.size()) + ":") h = (h ^ c) * 1099511628211ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  }
};

// Sentences of the reply pieces: some with non-ASCII text, one with
// escapes.
const char* const kTexts[] = {
    "Sure, here is the next part of the answer you asked for",
    "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE8\xBF\x99\xE6\x98\xAF\xE5\x9B\x9E\xE7\xAD\x94\xE7\x9A\x84\xE4\xB8\x80\xE9"
    "\x83\xA8\xE5\x88\x86",
    "The function returns \\\"ok\\\" when the write succeeded,\\nand an error otherwise.",
    "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
    "e \xF0\x9F\x8D\xB0 and a few more words to fill the line",
};

// A reply text of about `size` bytes: the sentences repeated.
std::string long_text(size_t size, int i) {
  std::string t;
  for (int k = i; t.size() < size; ++k) {
    t += kTexts[k % 4];
    t += ". ";
  }
  return t;
}

// One frame of the stream, its reply text about `text_size` bytes: reply
// pieces of a few threads (some finishing their thread), pings, and message
// frames with a sequence number, a few written with blanks after the
// separators.
std::string make_frame(int i, size_t text_size) {
  if (i % 50 == 49) return "data: {\"type\":\"ping\"}\n\n";
  const std::string thread = "3f2c9a10-7b4e-4d2a-9c61-" + std::to_string(100000000000 + i % 40);
  const std::string k = std::to_string(i);
  const std::string text = text_size == 0 ? std::string(kTexts[i % 4]) : long_text(text_size, i);
  if (i % 25 == 7)
    return "data: {\"type\": \"message\", \"thread_id\": \"" + thread + "\", \"seq\": " + k +
           ", \"message\": {\"id\": \"m" + k + "\", \"role\": \"assistant\", \"text\": \"" + text +
           "\", \"created_at\": 1765900000" + k + "}}\n\n";
  return "data: {\"data\":{\"type\":\"reply\",\"account_id\":\"acc-7\",\"thread_id\":\"" + thread +
         "\",\"bot_id\":\"bot-2\",\"data\":{\"text\":\"" + text + " " + k + "\",\"index\":" + k +
         ",\"done\":" + (i % 40 == 39 ? "true" : "false") + "}}}\n\n";
}

// A stream of about `bytes` bytes. `text_sizes` gives the reply text's size
// frame by frame, in turn (0: a short sentence, frames of about 230 bytes).
std::vector<std::string> make_frames(size_t bytes, const std::vector<size_t>& text_sizes) {
  std::vector<std::string> frames;
  size_t total = 0;
  for (int i = 0; total < bytes; ++i) {
    frames.push_back(make_frame(i, text_sizes[static_cast<size_t>(i) % text_sizes.size()]));
    total += frames.back().size();
  }
  return frames;
}

struct NoTickers final : bv::sse::ThreadTickers {
  void stop(std::string_view) override {}
  void touch(std::string_view) override {}
};

// The program's notification service, showing on the headless platform
// (the window hidden, so finished replies notify).
struct Notices {
  bv::platform::HeadlessPlatform desktop{bv::platform::HeadlessPlatform::Options{}};
  std::shared_ptr<bv::app::notify::NotifyService> service;
  Notices() {
    bv::app::notify::NotifyService::Deps deps;
    deps.desktop = &desktop;
    deps.page = &desktop;
    service = std::make_shared<bv::app::notify::NotifyService>(std::move(deps));
  }
};

// Keeps each frame's text (a move) and notes when the last arrived; the
// texts are hashed after the clock stops, so the check costs the engine's
// thread nothing.
struct HashSink final : bv::EventSink {
  explicit HashSink(size_t want) : want(want) { texts.reserve(want); }
  void emit(std::string_view event, std::string payload) override {
    if (event != "frame") return;
    std::lock_guard<std::mutex> l(mu);
    texts.push_back(std::move(payload));
    if (++frames == want) {
      last = Steady::now();
      cv.notify_all();
    }
  }
  bool wait_all(seconds limit) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, limit, [&] { return frames >= want; });
  }
  uint64_t hash() {
    std::lock_guard<std::mutex> l(mu);
    Hash h;
    for (const auto& t : texts) h.add(t);
    return h.h;
  }
  const size_t want;
  std::mutex mu;
  std::condition_variable cv;
  size_t frames = 0;
  std::vector<std::string> texts;
  Steady::time_point last;
};

// Drops each frame's text (from memory, where nothing is checked).
struct DropSink final : bv::EventSink {
  void emit(std::string_view, std::string) override {}
};

struct Stream {
  std::string name;
  std::vector<std::string> frames;
  size_t bytes = 0;
  size_t want_frames = 0;  // frames the full reading gives
  uint64_t want_hash = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Seconds from the server's first byte to the engine's last `frame` event.
double engine_leg(bv::testing::LoopbackServer& server, const std::atomic<int64_t>& started_ns, const Stream& s,
                  const std::shared_ptr<bv::http::Client>& http, bool noticed) {
  auto sink = std::make_shared<HashSink>(s.want_frames);
  Notices notices;
  bv::sse::StreamEngineDeps deps;
  deps.events = sink;
  deps.http = http;
  deps.tickers = std::make_shared<NoTickers>();
  if (noticed) deps.notifier = notices.service;
  deps.api_base = server.url("/api");
  bv::sse::StreamEngine engine(std::move(deps));
  engine.start();
  (void)engine.send(bv::sse::SseSetToken{"bench"});
  if (!sink->wait_all(seconds(300))) {
    std::fprintf(stderr, "engine delivered %zu of %zu frames\n", sink->frames, s.want_frames);
    std::exit(1);
  }
  if (sink->hash() != s.want_hash) {
    std::fprintf(stderr, "engine frames differ from the full reading's (hash)\n");
    std::exit(1);
  }
  return duration<double>(sink->last.time_since_epoch()).count() - static_cast<double>(started_ns.load()) / 1e9;
}

struct CurlCount {
  size_t bytes = 0;
  size_t want = 0;
  Steady::time_point last;
};

size_t count_bytes(char*, size_t size, size_t n, void* user) {
  auto* c = static_cast<CurlCount*>(user);
  c->bytes += size * n;
  if (c->bytes >= c->want && c->last == Steady::time_point{}) c->last = Steady::now();
  return size * n;
}

// Seconds from the server's first byte to libcurl's last byte of the body.
double curl_leg(bv::testing::LoopbackServer& server, const std::atomic<int64_t>& started_ns, const Stream& s) {
  CURL* easy = curl_easy_init();
  CurlCount count;
  count.want = s.bytes;
  const std::string url = server.url("/api/chat/stream");
  curl_slist* headers = curl_slist_append(nullptr, "Accept: text/event-stream");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &count_bytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &count);
  curl_easy_perform(easy);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  if (count.bytes != s.bytes) {
    std::fprintf(stderr, "curl read %zu of %zu bytes\n", count.bytes, s.bytes);
    std::exit(1);
  }
  return duration<double>(count.last.time_since_epoch()).count() - static_cast<double>(started_ns.load()) / 1e9;
}

// MB per second from memory, pieces of 16 KiB: the engine's path without
// and with the notification service, the full reading of every block, and
// the floor (one piece). Returns the floor's MB/s.
double from_memory(const Stream& s, const std::shared_ptr<bv::http::Client>& http) {
  std::string all;
  for (const auto& f : s.frames) all += f;
  using Utf8 = bv::sse::BlockSplitter::Utf8;
  auto pass = [&](const std::function<void(std::string_view)>& read, Utf8 utf8, size_t piece = 16384) {
    bv::sse::BlockSplitter splitter(4u << 20, utf8);
    const auto t0 = Steady::now();
    for (size_t off = 0; off < all.size(); off += piece)
      splitter.feed(std::string_view(all).substr(off, piece), [&](std::string_view b) {
        read(b);
        return true;
      });
    return static_cast<double>(all.size()) / 1e6 / duration<double>(Steady::now() - t0).count();
  };
  auto engine_with = [&](const Notices* notices) {
    bv::sse::StreamEngineDeps deps;
    deps.events = std::make_shared<DropSink>();
    deps.http = http;
    deps.tickers = std::make_shared<NoTickers>();
    if (notices) deps.notifier = notices->service;
    deps.api_base = "http://127.0.0.1:9/api";
    return std::make_unique<bv::sse::StreamEngine>(std::move(deps));
  };
  auto engine = engine_with(nullptr);
  Hash full_hash;
  std::string copy;
  std::vector<double> engine_mbs, noticed_mbs, full_mbs, floor_mbs;
  for (int r = 0; r < 3; ++r) {
    // The engine's splitter hands blocks on as received; the full reading
    // takes them decoded. Each pass with notifications starts a service of
    // its own, as a connection's first frames meet a fresh one.
    engine_mbs.push_back(pass([&](std::string_view b) { engine->dispatch_event_block(b); }, Utf8::AsReceived));
    const Notices notices;
    auto noticed = engine_with(&notices);
    noticed_mbs.push_back(pass([&](std::string_view b) { noticed->dispatch_event_block(b); }, Utf8::AsReceived));
    full_mbs.push_back(pass(
        [&](std::string_view b) {
          if (auto f = bv::sse::frame_from_block(b)) full_hash.add(f->to_json_text());
        },
        Utf8::Repair));
    // Less than any reading does: cut the blocks and copy each once (into
    // the page's frame text), checking nothing, the stream handed over in
    // one piece (so no block is put together from pieces).
    floor_mbs.push_back(pass([&](std::string_view b) { copy.assign(b); }, Utf8::AsReceived, all.size()));
  }
  const double per_mb = static_cast<double>(s.frames.size()) / (static_cast<double>(all.size()) / 1e6);
  std::printf(
      "[%s] from memory, median of 3: engine %.0f MB/s (%.0f frames/s); with the notification service "
      "%.0f MB/s (%.0f frames/s); the full reading (tree, normalise, write) %.0f MB/s; floor (cut, one "
      "copy, no check) %.0f MB/s\n",
      s.name.c_str(), median(engine_mbs), median(engine_mbs) * per_mb, median(noticed_mbs),
      median(noticed_mbs) * per_mb, median(full_mbs), median(floor_mbs));
  return median(floor_mbs);
}

Stream make_stream(std::string name, size_t bytes, const std::vector<size_t>& text_sizes) {
  Stream s;
  s.name = std::move(name);
  s.frames = make_frames(bytes, text_sizes);
  Hash want;
  for (const auto& f : s.frames) {
    s.bytes += f.size();
    if (auto frame = bv::sse::frame_from_block(std::string_view(f).substr(0, f.size() - 2))) {
      want.add(frame->to_json_text());
      ++s.want_frames;
    }
  }
  s.want_hash = want.h;
  return s;
}

// Loopback rounds A-B-N-N-B-A over one stream; prints each round and the
// medians, and the best ratio any reading could reach on the engine's one
// thread, which reads the socket as libcurl does and then at least cuts the
// blocks and copies each once (`floor_mbs`, from memory).
void over_loopback(const Stream& s, const std::shared_ptr<bv::http::Client>& http, double floor_mbs) {
  std::atomic<int64_t> started_ns{0};
  bv::testing::LoopbackServer server([&](const bv::testing::HttpRequest&, bv::testing::Conn& c) {
    started_ns = duration_cast<nanoseconds>(Steady::now().time_since_epoch()).count();
    if (!c.stream_head()) return;
    for (const auto& f : s.frames)
      if (!c.send(f)) return;
  });
  const double n = static_cast<double>(s.frames.size());
  const double mb = static_cast<double>(s.bytes) / 1e6;
  std::vector<double> engine_fps, noticed_fps, curl_fps, ratios, noticed_ratios;
  for (int round = 0; round < 3; ++round) {
    const double a1 = engine_leg(server, started_ns, s, http, false);
    const double b1 = curl_leg(server, started_ns, s);
    const double n1 = engine_leg(server, started_ns, s, http, true);
    const double n2 = engine_leg(server, started_ns, s, http, true);
    const double b2 = curl_leg(server, started_ns, s);
    const double a2 = engine_leg(server, started_ns, s, http, false);
    const double ea = 2 * n / (a1 + a2);
    const double na = 2 * n / (n1 + n2);
    const double cb = 2 * n / (b1 + b2);
    std::printf("[%s] round %d: engine %.0f frames/s, with notifier %.0f, curl %.0f: %.2fx, %.2fx\n", s.name.c_str(),
                round + 1, ea, na, cb, ea / cb, na / cb);
    engine_fps.push_back(ea);
    noticed_fps.push_back(na);
    curl_fps.push_back(cb);
    ratios.push_back(ea / cb);
    noticed_ratios.push_back(na / cb);
  }
  std::printf(
      "[%s] median: engine %.0f frames/s (%.0f MB/s), with notifier %.0f frames/s, curl %.0f frames/s (%.0f MB/s)\n",
      s.name.c_str(), median(engine_fps), median(engine_fps) * mb / n, median(noticed_fps), median(curl_fps),
      median(curl_fps) * mb / n);
  std::printf("[%s] goal >= 0.80x curl; median of 3 rounds: engine %.2fx, with notifier %.2fx\n", s.name.c_str(),
              median(ratios), median(noticed_ratios));
  std::printf("[%s] bound on one thread (libcurl's time plus cutting and one copy): %.2fx\n", s.name.c_str(),
              1.0 / (1.0 + median(curl_fps) * mb / n / floor_mbs));
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 40;
  const bool memory_only = argc > 2 && std::string_view(argv[2]) == "memory";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto http = bv::http::Client::create().value();
  const std::vector<std::pair<std::string, std::vector<size_t>>> shapes = {
      {"230 B", {0}},
      {"4 KB", {4000}},
      {"64 KB", {65000}},
      {"mix", {0, 0, 0, 4000, 0, 65000, 0, 4000}},
  };
  for (const auto& [name, sizes] : shapes) {
    const Stream s = make_stream(name, mb << 20, sizes);
    std::printf("[%s] stream: %zu frames, %.1f MB, %.0f bytes a frame; %zu frames from the full reading\n",
                s.name.c_str(), s.frames.size(), static_cast<double>(s.bytes) / 1e6,
                static_cast<double>(s.bytes) / static_cast<double>(s.frames.size()), s.want_frames);
    const double floor_mbs = from_memory(s, http);
    if (!memory_only) over_loopback(s, http, floor_mbs);
    std::fflush(stdout);
  }
  curl_global_cleanup();
  return 0;
}
