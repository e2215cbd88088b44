// Live stream figures: frames per second through block splitting, parsing,
// normalisation and fan-out; and the latency from the server writing a frame
// to the engine's `frame` event, next to `curl -N` reading the same stream in
// the same run. Run by hand: build/bench/bench_sse_stream [frames]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/common/loopback_server.h"
#include "core/sse/frames.h"
#include "core/sse/stream_engine.h"

using namespace std::chrono;

namespace {

int64_t now_us() { return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count(); }

struct CountingSink : bv::EventSink {
  std::atomic<int64_t> frames{0};
  std::atomic<int64_t> bytes{0};
  std::mutex mu;
  std::vector<int64_t> delays_us;
  bool measure = false;
  void emit(std::string_view event, std::string payload) override {
    if (event != "frame") return;
    frames++;
    bytes += static_cast<int64_t>(payload.size());
    if (!measure) return;
    auto pos = payload.find("\"id\":\"");
    if (pos == std::string::npos) return;
    int64_t sent = std::stoll(payload.substr(pos + 6));
    std::lock_guard<std::mutex> l(mu);
    delays_us.push_back(now_us() - sent);
  }
};

void report(const char* who, std::vector<int64_t> d) {
  if (d.empty()) {
    std::printf("%-8s no samples\n", who);
    return;
  }
  std::sort(d.begin(), d.end());
  auto at = [&](double q) { return d[std::min(d.size() - 1, static_cast<size_t>(q * static_cast<double>(d.size())))]; };
  std::printf("%-8s samples=%zu median=%lld us p90=%lld us p99=%lld us max=%lld us\n", who, d.size(),
              static_cast<long long>(at(0.5)), static_cast<long long>(at(0.9)), static_cast<long long>(at(0.99)),
              static_cast<long long>(d.back()));
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 200000;
  auto http = bv::http::Client::create().value();

  // ---- throughput: bytes in pieces of 1400 bytes -> frames -> events
  {
    std::string stream;
    for (int i = 0; i < n; ++i)
      stream += "data: {\"data\":{\"type\":\"reply\",\"thread_id\":\"t" + std::to_string(i % 50) +
                "\",\"data\":{\"text\":\"\xE4\xBD\xA0\xE5\xA5\xBD piece " + std::to_string(i) +
                "\",\"done\":false}}}\n\n";
    auto sink = std::make_shared<CountingSink>();
    bv::sse::StreamEngineDeps deps;
    deps.events = sink;
    deps.http = http;
    deps.api_base = "http://127.0.0.1:9/api";
    bv::sse::StreamEngine engine(std::move(deps));
    bv::sse::BlockSplitter splitter;
    auto t0 = steady_clock::now();
    for (size_t off = 0; off < stream.size(); off += 1400)
      splitter.feed(std::string_view(stream).substr(off, 1400), [&](std::string b) {
        engine.dispatch_event_block(b);
        return true;
      });
    double secs = duration<double>(steady_clock::now() - t0).count();
    std::printf("throughput: %lld frames in %.3f s = %.0f frames/s, %.1f MB/s of stream\n",
                static_cast<long long>(sink->frames.load()), secs, static_cast<double>(sink->frames.load()) / secs,
                static_cast<double>(stream.size()) / secs / 1e6);
  }

  // ---- latency: one frame every 20 ms with its send time in "id"
  const int samples = 200;
  bv::testing::LoopbackServer server([&](const bv::testing::HttpRequest&, bv::testing::Conn& c) {
    c.stream_head();
    std::this_thread::sleep_for(300ms);  // both readers connected
    for (int i = 0; i < samples; ++i) {
      if (!c.send("data: {\"type\":\"t\",\"id\":\"" + std::to_string(now_us()) + "\"}\n\n")) return;
      if (!c.sleep(20ms)) return;
    }
  });
  auto sink = std::make_shared<CountingSink>();
  sink->measure = true;
  bv::sse::StreamEngineDeps deps;
  deps.events = sink;
  deps.http = http;
  deps.api_base = server.url("/api");
  auto engine = std::make_shared<bv::sse::StreamEngine>(std::move(deps));
  engine->start();
  (void)engine->send(bv::sse::SseSetToken{"bench"});

  std::vector<int64_t> curl_delays;
  std::thread curl_reader([&] {
    std::string cmd = "curl -sN -H 'Accept: text/event-stream' " + server.url("/api") + "/chat/stream";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return;
    char line[512];
    while (fgets(line, sizeof line, p)) {
      std::string s(line);
      auto pos = s.find("\"id\":\"");
      if (s.rfind("data:", 0) != 0 || pos == std::string::npos) continue;
      curl_delays.push_back(now_us() - std::stoll(s.substr(pos + 6)));
      if (static_cast<int>(curl_delays.size()) >= samples) break;
    }
    pclose(p);
  });
  curl_reader.join();
  for (int i = 0; i < 100 && sink->frames.load() < samples; ++i) std::this_thread::sleep_for(20ms);
  std::vector<int64_t> engine_delays;
  {
    std::lock_guard<std::mutex> l(sink->mu);
    engine_delays = sink->delays_us;
  }
  std::printf("latency, server write -> frame event / -> curl -N line:\n");
  report("engine", engine_delays);
  report("curl -N", curl_delays);
  return 0;
}
