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
// Also shown, from memory (no socket): frames per second through block
// splitting and frame reading, the engine's path next to the full reading.
// Run by hand: build/bench/bench_sse_stream [frames]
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
#include "core/sse/frames.h"
#include "core/sse/stream_engine.h"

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

// The stream: reply pieces of a few threads (some with non-ASCII text, some
// finishing their thread), pings, and message frames with a sequence
// number, a few written with blanks after the separators.
std::vector<std::string> make_frames(int n) {
  static const char* kTexts[] = {
      "Sure, here is the next part of the answer you asked for",
      "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE8\xBF\x99\xE6\x98\xAF\xE5\x9B\x9E\xE7\xAD\x94\xE7\x9A\x84\xE4\xB8\x80\xE9"
      "\x83\xA8\xE5\x88\x86",
      "The function returns \\\"ok\\\" when the write succeeded,\\nand an error otherwise.",
      "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
      "e \xF0\x9F\x8D\xB0 and a few more words to fill the line",
  };
  std::vector<std::string> frames;
  frames.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const std::string thread = "3f2c9a10-7b4e-4d2a-9c61-" + std::to_string(100000000000 + i % 40);
    const std::string k = std::to_string(i);
    std::string f;
    if (i % 50 == 49) {
      f = "data: {\"type\":\"ping\"}\n\n";
    } else if (i % 25 == 7) {
      f = "data: {\"type\": \"message\", \"thread_id\": \"" + thread + "\", \"seq\": " + k +
          ", \"message\": {\"id\": \"m" + k + "\", \"role\": \"assistant\", \"text\": \"" + kTexts[i % 4] +
          "\", \"created_at\": 1765900000" + k + "}}\n\n";
    } else {
      f = "data: {\"data\":{\"type\":\"reply\",\"account_id\":\"acc-7\",\"thread_id\":\"" + thread +
          "\",\"bot_id\":\"bot-2\",\"data\":{\"text\":\"" + kTexts[i % 4] + " " + k + "\",\"index\":" + k +
          ",\"done\":" + (i % 40 == 39 ? "true" : "false") + "}}}\n\n";
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

struct NoTickers final : bv::sse::ThreadTickers {
  void stop(std::string_view) override {}
  void touch(std::string_view) override {}
};

struct HashSink final : bv::EventSink {
  explicit HashSink(size_t want) : want(want) {}
  void emit(std::string_view event, std::string payload) override {
    if (event != "frame") return;
    std::lock_guard<std::mutex> l(mu);
    hash.add(payload);
    if (++frames == want) {
      last = Steady::now();
      cv.notify_all();
    }
  }
  bool wait_all(seconds limit) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, limit, [&] { return frames >= want; });
  }
  const size_t want;
  std::mutex mu;
  std::condition_variable cv;
  size_t frames = 0;
  Hash hash;
  Steady::time_point last;
};

struct Stream {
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
                  const std::shared_ptr<bv::http::Client>& http) {
  auto sink = std::make_shared<HashSink>(s.want_frames);
  bv::sse::StreamEngineDeps deps;
  deps.events = sink;
  deps.http = http;
  deps.tickers = std::make_shared<NoTickers>();
  deps.api_base = server.url("/api");
  bv::sse::StreamEngine engine(std::move(deps));
  engine.start();
  (void)engine.send(bv::sse::SseSetToken{"bench"});
  if (!sink->wait_all(seconds(300))) {
    std::fprintf(stderr, "engine delivered %zu of %zu frames\n", sink->frames, s.want_frames);
    std::exit(1);
  }
  if (sink->hash.h != s.want_hash) {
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

// Frames per second from memory, pieces of 16 KiB: the engine's path, and
// the full reading of every block.
void from_memory(const Stream& s, const std::shared_ptr<bv::http::Client>& http) {
  std::string all;
  for (const auto& f : s.frames) all += f;
  auto pass = [&](const std::function<void(std::string_view)>& read) {
    bv::sse::BlockSplitter splitter;
    const auto t0 = Steady::now();
    for (size_t off = 0; off < all.size(); off += 16384)
      splitter.feed(std::string_view(all).substr(off, 16384), [&](std::string_view b) {
        read(b);
        return true;
      });
    return static_cast<double>(s.frames.size()) / duration<double>(Steady::now() - t0).count();
  };
  auto sink = std::make_shared<HashSink>(s.want_frames);
  bv::sse::StreamEngineDeps deps;
  deps.events = sink;
  deps.http = http;
  deps.tickers = std::make_shared<NoTickers>();
  deps.api_base = "http://127.0.0.1:9/api";
  bv::sse::StreamEngine engine(std::move(deps));
  // The same engine with a notification service that takes each frame's
  // full record (as the program's does).
  struct NoNotices final : bv::sse::FrameNotifier {
    void on_live_frame(const bv::sse::SseFrame&) override {}
    void on_sync_batch(const std::vector<bv::sse::SyncNoticeItem>&) override {}
  };
  deps = {};
  deps.events = std::make_shared<HashSink>(s.want_frames);
  deps.http = http;
  deps.tickers = std::make_shared<NoTickers>();
  deps.notifier = std::make_shared<NoNotices>();
  deps.api_base = "http://127.0.0.1:9/api";
  bv::sse::StreamEngine noticed(std::move(deps));
  Hash full_hash;
  std::vector<double> engine_fps, noticed_fps, full_fps;
  for (int r = 0; r < 3; ++r) {
    engine_fps.push_back(pass([&](std::string_view b) { engine.dispatch_event_block(b); }));
    noticed_fps.push_back(pass([&](std::string_view b) { noticed.dispatch_event_block(b); }));
    full_fps.push_back(pass([&](std::string_view b) {
      if (auto f = bv::sse::frame_from_block(b)) full_hash.add(f->to_json_text());
    }));
  }
  std::printf(
      "from memory, median of 3: engine %.0f frames/s; with a notifier taking the record %.0f frames/s; "
      "the full reading (tree, normalise, write) %.0f frames/s\n",
      median(engine_fps), median(noticed_fps), median(full_fps));
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 200000;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto http = bv::http::Client::create().value();

  Stream s;
  s.frames = make_frames(n);
  Hash want;
  for (const auto& f : s.frames) {
    s.bytes += f.size();
    if (auto frame = bv::sse::frame_from_block(f.substr(0, f.size() - 2))) {
      want.add(frame->to_json_text());
      ++s.want_frames;
    }
  }
  s.want_hash = want.h;
  const double mb = static_cast<double>(s.bytes) / 1e6;
  std::printf("stream: %d frames, %.1f MB, %.0f bytes a frame\n", n, mb, static_cast<double>(s.bytes) / n);

  std::atomic<int64_t> started_ns{0};
  bv::testing::LoopbackServer server([&](const bv::testing::HttpRequest&, bv::testing::Conn& c) {
    started_ns = duration_cast<nanoseconds>(Steady::now().time_since_epoch()).count();
    if (!c.stream_head()) return;
    for (const auto& f : s.frames)
      if (!c.send(f)) return;
  });

  from_memory(s, http);
  std::vector<double> ratios, engine_fps, curl_fps;
  for (int round = 0; round < 3; ++round) {
    const double a1 = engine_leg(server, started_ns, s, http);
    const double b1 = curl_leg(server, started_ns, s);
    const double b2 = curl_leg(server, started_ns, s);
    const double a2 = engine_leg(server, started_ns, s, http);
    const double ea = 2 * static_cast<double>(n) / (a1 + a2);
    const double cb = 2 * static_cast<double>(n) / (b1 + b2);
    std::printf("round %d: engine %.0f frames/s (%.3f s, %.3f s), curl %.0f frames/s (%.3f s, %.3f s): %.2fx\n",
                round + 1, ea, a1, a2, cb, b1, b2, ea / cb);
    engine_fps.push_back(ea);
    curl_fps.push_back(cb);
    ratios.push_back(ea / cb);
  }
  std::printf("engine frames: %zu of %d blocks, same frames in the same order as the full reading in every leg\n",
              s.want_frames, n);
  std::printf("median: engine %.0f frames/s (%.1f MB/s), curl %.0f frames/s (%.1f MB/s)\n", median(engine_fps),
              median(engine_fps) * mb / n, median(curl_fps), median(curl_fps) * mb / n);
  std::printf("goal: engine >= 0.50x curl frames/s; engine / curl, median of 3 rounds A-B-B-A: %.2fx\n",
              median(ratios));
  curl_global_cleanup();
  return 0;
}
