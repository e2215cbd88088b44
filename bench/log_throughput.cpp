// Log throughput: lines per second from 4 threads into the file output,
// with lines that need masking versus lines that do not, and how many lines
// the bounded queue dropped at capacity. Prints figures; never part of CI.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/logging/file_sink.h"
#include "app/logging/format.h"
#include "app/logging/redact.h"

using namespace bv;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
  double lines_per_sec;    // emitted by the 4 threads
  double written_per_sec;  // reached the file
  uint64_t dropped;
};

Figures run(const std::filesystem::path& dir, const std::string& message, int per_thread, size_t max_lines) {
  logging::FileSinkOptions opts;
  opts.max_lines = max_lines;
  std::filesystem::create_directories(dir);
  auto sink = logging::FileSink::open(dir, opts).value();
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < per_thread; ++i)
        sink->push(logging::format_line(std::chrono::system_clock::now(), log::Level::Info, "brivane_windows::bench",
                                        message, {{"i", std::to_string(i)}}, false));
    });
  for (auto& th : threads) th.join();
  sink->drain(std::chrono::seconds(60));
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  sink->shutdown(std::chrono::milliseconds(100), std::chrono::seconds(60));
  uint64_t dropped = sink->dropped();
  return {4.0 * per_thread / secs, (4.0 * per_thread - dropped) / secs, dropped};
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/bv-bench-log-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  const int n = 250'000;
  auto plain = run(dir / "plain", "request finished status=200 bytes=1234", n, 128'000);
  auto masked = run(dir / "masked", "GET /x?token=abcdef&sign=0123 Authorization: Bearer abc.def", n, 128'000);
  auto tiny = run(dir / "tiny", "request finished", n, 1'000);
  for (auto [name, f] : {std::pair{"unmasked", plain}, std::pair{"masked  ", masked}})
    std::printf("%s: emitted %.0f lines/s, written %.0f lines/s, dropped %llu\n", name, f.lines_per_sec,
                f.written_per_sec, static_cast<unsigned long long>(f.dropped));
  std::printf("written masked / unmasked: %.2f\n", masked.written_per_sec / plain.written_per_sec);
  std::printf("dropped at capacity (1,000-line queue, %d lines): %llu\n", 4 * n,
              static_cast<unsigned long long>(tiny.dropped));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
