// Log throughput: 4 threads emit events through the installed log (format,
// queue, mask, write) and the lines that reached the day file are counted on
// disk. Per round: 1,000,000 lines as fast as the threads can emit them
// (lines written per second, for lines that need masking and lines that do
// not; a burst that outruns the writer loses lines at the 128,000-line queue),
// then a burst of 120,000 lines, below the queue's capacity, of which none
// may be lost. Median of 3 interleaved rounds.
// Goal: at least 1,000,000 masked lines written per second, none lost below
// capacity.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/logging/logging.h"
#include "core/log/log.h"

using namespace bv;
using Clock = std::chrono::steady_clock;

namespace {

uint64_t lines_on_disk(const std::filesystem::path& logs) {
  uint64_t n = 0;
  std::vector<char> buf(1 << 20);
  for (const auto& e : std::filesystem::directory_iterator(logs)) {
    std::ifstream in(e.path(), std::ios::binary);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
      n += static_cast<uint64_t>(std::count(buf.data(), buf.data() + in.gcount(), '\n'));
  }
  return n;
}

struct Figures {
  double written_per_sec;
  uint64_t lost;
};

Figures run(const std::filesystem::path& logs, const std::string& message, const std::string& field, int per_thread) {
  const uint64_t before = lines_on_disk(logs);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < per_thread; ++i) log::info("brivane_windows::bench", message, {{"auth", field}});
    });
  for (auto& th : threads) th.join();
  app::logging::drain_log(std::chrono::seconds(120));
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  const uint64_t written = lines_on_disk(logs) - before;
  return {static_cast<double>(written) / secs, 4ull * static_cast<uint64_t>(per_thread) - written};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/bv-bench-log-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  app::logging::LoggingOptions opts;
  opts.console = nullptr;
  auto guard = app::logging::init_logging(dir, opts);
  if (!guard.ok()) {
    std::fprintf(stderr, "init_logging: %s\n", guard.error().chain().c_str());
    return 1;
  }
  const int per_thread = 250'000;
  std::vector<double> plain, masked;
  uint64_t lost_plain = 0, lost_masked = 0, lost_burst = 0;
  for (int round = 0; round < 3; ++round) {
    auto p = run(dir / "logs", "request finished status=200 bytes=1234", "none", per_thread);
    auto m =
        run(dir / "logs", "GET /x?token=abcdef&sign=0123 done", "Bearer eyJhbGciOi.eyJzdWIi.c2lnbmF0dXJl", per_thread);
    auto b = run(dir / "logs", "GET /x?token=abcdef&sign=0123 done", "Bearer eyJhbGciOi.eyJzdWIi.c2lnbmF0dXJl", 30'000);
    lost_burst += b.lost;
    plain.push_back(p.written_per_sec);
    masked.push_back(m.written_per_sec);
    lost_plain += p.lost;
    lost_masked += m.lost;
    std::printf(
        "round %d: unmasked %.0f lines/s written (%llu lost), masked %.0f lines/s written (%llu lost), "
        "120k burst %llu lost\n",
        round + 1, p.written_per_sec, static_cast<unsigned long long>(p.lost), m.written_per_sec,
        static_cast<unsigned long long>(m.lost), static_cast<unsigned long long>(b.lost));
  }
  guard->reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::printf(
      "median written: unmasked %.0f lines/s, masked %.0f lines/s; lost in all rounds: %llu unmasked, %llu masked\n",
      median(plain), median(masked), static_cast<unsigned long long>(lost_plain),
      static_cast<unsigned long long>(lost_masked));
  std::printf("goal: >= 1000000 masked lines/s written by 4 threads, none lost below capacity; ratio %.2f, lost %llu\n",
              median(masked) / 1e6, static_cast<unsigned long long>(lost_burst));
}
