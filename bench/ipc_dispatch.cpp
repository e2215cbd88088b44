// Dispatcher throughput and latency: stream_status, and room_messages_recent
// answering 200 rows, next to the same store read called directly.
//
// Usage: bench_ipc_dispatch [calls]   (default 2000 per case)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "core/db/db.h"
#include "ipc/dispatcher.h"
#include "platform/headless/headless_platform.h"

using namespace bv;
using Steady = std::chrono::steady_clock;

namespace {

// An empty lat_us marks a run that was timed only as a whole, as burst returns it; print then
// leaves out the percentiles.
struct Stats {
  double total_ms;
  std::vector<double> lat_us;
};

void print(const char* name, size_t n, Stats s) {
  std::sort(s.lat_us.begin(), s.lat_us.end());
  // Takes a sample by rank without interpolating, so lat_us must already be sorted. The index is
  // cut to a whole number: with 500 samples, p99 gives 0.99 * 499 = 494.01, so index 494, the
  // sixth slowest call.
  auto pct = [&](double p) {
    return s.lat_us.empty() ? 0.0 : s.lat_us[static_cast<size_t>(p * (s.lat_us.size() - 1))];
  };
  std::printf("%-44s %8zu calls %10.0f calls/s", name, n, n / (s.total_ms / 1000.0));
  if (!s.lat_us.empty()) std::printf("   p50 %8.1f us   p99 %8.1f us", pct(0.5), pct(0.99));
  std::printf("\n");
}

// One call at a time: latency of each answer.
Stats sequential(ipc::Dispatcher& d, const std::string& name, const std::string& args, size_t n) {
  Stats s{0, {}};
  auto t0 = Steady::now();
  for (size_t i = 0; i < n; ++i) {
    // A promise can be fulfilled only once, so each call gets its own. Waiting on it before the
    // next dispatch keeps one call outstanding, so no sample includes time spent behind another
    // call of this loop.
    std::promise<void> p;
    auto c0 = Steady::now();
    d.dispatch({name, args, "main", ""}, [&](bool ok, std::string) {
      // A failed answer ends the benchmark, so a quick error can't pass for a low latency.
      if (!ok) std::abort();
      p.set_value();
    });
    p.get_future().wait();
    s.lat_us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - c0).count());
  }
  s.total_ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  return s;
}

// All calls fired at once, as a busy page would: throughput.
Stats burst(ipc::Dispatcher& d, const std::string& name, const std::string& args, size_t n) {
  // Counts the answers still due. The atomic decrement lets exactly one callback see zero,
  // whichever order the answers come in, and that one ends the wait below.
  std::atomic<size_t> left{n};
  std::promise<void> all;
  auto t0 = Steady::now();
  for (size_t i = 0; i < n; ++i)
    d.dispatch({name, args, "main", ""}, [&](bool, std::string) {
      if (--left == 0) all.set_value();
    });
  all.get_future().wait();
  return {std::chrono::duration<double, std::milli>(Steady::now() - t0).count(), {}};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::stoul(argv[1]) : 2000;
  // The process id keeps runs going at the same time in separate stores.
  auto dir = std::filesystem::temp_directory_path() / ("bv-bench-ipc-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    platform::HeadlessPlatform::Options o;
    o.app_data_dir = dir;
    platform::HeadlessPlatform platform(o);
    auto made = bench::make_command_context(platform, dir, 1000);
    if (!made) {
      std::fprintf(stderr, "store: %s\n", made.error().chain().c_str());
      return 1;
    }
    const auto& ctx = *made;
    const auto& db = ctx->db;
    ipc::Dispatcher d(ctx);

    const std::string recent = R"({"roomId":"room1","limit":200})";
    print("stream_status (sequential)", n, sequential(d, "stream_status", "{}", n));
    print("stream_status (burst)", n, burst(d, "stream_status", "{}", n));
    print("room_messages_recent 200 rows (sequential)", n / 4, sequential(d, "room_messages_recent", recent, n / 4));
    print("room_messages_recent 200 rows (burst)", n / 4, burst(d, "room_messages_recent", recent, n / 4));

    // Timed call by call like sequential, with the same limit of 200, so its figures can be set
    // against the sequential room_messages_recent line.
    Stats direct{0, {}};
    auto t0 = Steady::now();
    for (size_t i = 0; i < n / 4; ++i) {
      auto c0 = Steady::now();
      auto r = db->recent_messages("acc", "room1", 200);
      // Fewer than 200 rows would make the read look cheaper than the case it stands for.
      if (!r || r->size() != 200) std::abort();
      direct.lat_us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - c0).count());
    }
    direct.total_ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
    print("Db::recent_messages 200 rows (direct)", n / 4, direct);
  }
  // The block above has closed by now, so the dispatcher, context and platform locals are
  // destroyed before their directory goes. With ec, a failed removal doesn't throw.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
