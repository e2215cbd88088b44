// Store benchmark at scale: ingest, the start-up reads, full-text search
// and the store's memory.
//
//   bench_db_store [messages]     (default 1,000,000)
//
// With BV_BENCH_STORE=DIR the keyed store is filled in DIR and kept; a
// later run with the same DIR and count skips the fill (part 1) and reads
// the kept store, so the search can be timed again without a new fill.
//
// 1. The fill, keyed versus unkeyed: two stores filled to `messages` each
//    through the writer thread, in 2,000 conversations (seq counted per
//    conversation) plus one conversation of every 200th message, batches of
//    200 (every 10th message with an attachment). The same messages go to
//    both, a segment of 100,000 at a time, alternated keyed-unkeyed-
//    unkeyed-keyed, so load from elsewhere falls on both alike; the ratio
//    is the keyed rate over the unkeyed rate across the whole fill. The
//    rate of every keyed 100,000 and the last against the first, by
//    wall-clock time and by the process's CPU time.
// 2. The start-up reads, count_messages and earliest_created_by_conv, next
//    to the plain statements over `message` they replace.
// 3. The store's memory: RSS and PSS of the process with the keyed store
//    freshly opened, then after browsing (the first page of 200
//    conversations, the whole of the big conversation page by page) and 50
//    searches.
// 4. Search per query class, limit 50: the search_messages command through
//    the dispatcher (worker hand-off, argument reading, JSON) next to the
//    plain statement that sorts every match, prepared per call as the store
//    once did (with the rowid as tie-break so that rows of equal seq have
//    one order), calls interleaved. The plain statement's connection has
//    the page cache of the store's read connections (kReadCacheKiB), so
//    both sides read through caches of the same size. Every answer of the command must carry
//    the plain statement's rows: the same ids in the same order and the
//    same JSON text. p50, p95 and p99 per class, with the sample counts;
//    the command/plain ratios per query, and the worst of them per class.
//    Beside them the hand-off alone: a command with no work of its own
//    through the same dispatcher, the least any command call costs; a class
//    with a query whose plain statement is quicker than that is named. The
//    same command is timed again inside the loop, after the store's own
//    search on the benchmark's thread, i.e. after the worker sat idle for
//    as long as one search: what a search's hand-off costs where waking an
//    idle thread is slow (a virtual machine's halted processor).
// The last line states the goals and the ratios.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/db/crypto.h"
#include "core/db/db.h"
#include "core/db/schema.h"
#include "core/json/json.h"
#include "core/text/text.h"
#include "download/download_manager.h"
#include "ipc/context.h"
#include "ipc/dispatcher.h"
#include "platform/headless/headless_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

class Vault final : public bv::KeyVault {
 public:
  bv::Result<std::vector<uint8_t>> wrapping_key() override { return std::vector<uint8_t>(32, 9); }
};

constexpr int kConversations = 2000;
constexpr int kBatch = 200;
constexpr int64_t kBigEvery = 200;  // every 200th message: 5,000 at 1M

// Word frequencies shaped like chat text: "the" in about half the messages,
// 的 in many, the pair 中国 in about one in a hundred, rare words and
// ideographs in about one in ten thousand.
const char* kCommonHan[] = {"的", "一", "是", "在", "不", "了", "有", "和", "人", "这", "大", "为", "上", "个", "我"};
const char* kRareHan[] = {"鑫", "犇", "骉", "淼", "焱", "垚", "赑", "屃", "饕", "餮"};
const char* kWords[] = {"deploy",  "server", "agent", "approval", "meeting", "report", "budget", "review",
                        "release", "update", "error", "network",  "stream",  "window", "search", "message"};
const char* kRareWords[] = {"kubernetes", "quarterly", "xylophone", "zeppelin", "quasar"};

std::string content(std::mt19937& rng) {
  std::string s;
  if (rng() % 2) s += "the ";
  if (rng() % 100 == 0) s += "中国 ";
  for (int i = 0, parts = 2 + static_cast<int>(rng() % 5); i < parts; ++i) {
    if (rng() % 2) {
      for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k)
        s += rng() % 10000 == 0 ? kRareHan[rng() % 10] : kCommonHan[rng() % 15];
    } else {
      s += rng() % 10000 == 0 ? kRareWords[rng() % 5] : kWords[rng() % 16];
    }
    s += ' ';
  }
  return s;
}

// Names over everyday Han text, drawn from a generator of their own so the
// text above stays as it was: surname and given-name ideographs standing
// alone in about one message in fifty and one in a hundred, the names 张伟,
// 王芳, 李娜 and 陈静 in about one in two thousand each, and the name 霁璇:
// two uncommon ideographs that each stand alone in about one message in a
// hundred all through, and meet as the name only among the first 50,000
// messages, in about one in a hundred and fifty there (a few hundred): a
// person talked about long ago, so the newest matches lie under long
// stretches of either ideograph alone.
const char* kSurnames[] = {"张", "王", "李", "陈"};
const char* kGiven[] = {"伟", "芳", "娜", "静"};

std::string names(std::mt19937& rng, int64_t n) {
  std::string s;
  if (rng() % 50 == 0) s += std::string(kSurnames[rng() % 4]) + "说 ";
  if (rng() % 100 == 0) s += std::string("小") + kGiven[rng() % 4] + " ";
  if (rng() % 500 == 0) {
    const unsigned k = rng() % 4;
    s += std::string(kSurnames[k]) + kGiven[k] + "来了 ";
  }
  if (rng() % 100 == 0) s += "霁 ";
  if (rng() % 100 == 0) s += "璇 ";
  if (rng() % 150 == 0 && n < 50000) s += "霁璇在 ";
  return s;
}

std::vector<bv::db::MessageRow> make_batch(std::mt19937& rng, int64_t first, int count) {
  static std::mt19937 name_rng(11);
  std::vector<bv::db::MessageRow> rows;
  rows.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int64_t n = first + i;
    bv::db::MessageRow m;
    m.id = "msg-" + std::to_string(n);
    m.account_id = "acc";
    const bool big = n % kBigEvery == 0;
    m.conversation_id = big ? "conv-big" : "conv-" + std::to_string(n % kConversations);
    m.seq = big ? n / kBigEvery + 1 : n / kConversations + 1;
    m.created_at = 1700000000000 + n;
    m.content = content(rng) + names(name_rng, n);
    if (n % 10 == 0)
      m.extra_json = R"({"files":[{"url":"https://files.example/)" + std::to_string(n) +
                     R"(.png","name":"a.png","size":1024,"is_image":true}]})";
    rows.push_back(std::move(m));
  }
  return rows;
}

double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double cpu_secs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Latency {
  double p50, p95, p99;
};

Latency percentiles(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))];
  };
  return {at(0.5), at(0.95), at(0.99)};
}

template <class F>
Latency measure(int runs, F f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    f();
    ms.push_back(secs(Clock::now() - t) * 1000);
  }
  return percentiles(std::move(ms));
}

int fail(const bv::Error& e) {
  std::fprintf(stderr, "error: %s\n", e.chain().c_str());
  return 1;
}

bv::Result<bv::db::Connection> keyed_connection(const std::filesystem::path& dir) {
  Vault v;
  auto key = bv::db::crypto::load_or_create_key(dir / "key.bin", v);
  if (!key) return std::move(key).error();
  auto c = bv::db::open_connection(dir / "bv.db");
  if (!c) return c;
  if (auto s = bv::db::apply_read_pragmas(*c, bv::text::hex(key->data(), 32)); !s) return std::move(s).error();
  return c;
}

// The unkeyed side of the fill: a plain file with the same connection
// settings and schema, written by the same writer loop on its own thread.
class PlainWriter {
 public:
  static bv::Result<std::unique_ptr<PlainWriter>> open(const std::filesystem::path& file) {
    auto c = bv::db::open_connection(file);
    if (!c) return std::move(c).error();
    if (auto s = bv::db::apply_connection_settings(*c); !s) return std::move(s).error();
    if (auto s = bv::db::schema::migrate(*c); !s) return std::move(s).error();
    std::unique_ptr<PlainWriter> w(new PlainWriter());
    w->thread_ = std::thread([c = std::move(*c), q = w->queue_]() mutable { bv::db::write_loop(std::move(c), q); });
    return w;
  }
  ~PlainWriter() {
    queue_->close();
    thread_.join();
  }
  bv::Result<uint64_t> upsert_messages(std::vector<bv::db::MessageRow> rows) {
    bv::db::Reply<uint64_t> reply;
    auto answer = reply.get_future();
    if (!queue_->push(bv::db::UpsertMessages{std::move(rows), std::move(reply)})) return bv::Error("writer stopped");
    return answer.get();
  }

 private:
  PlainWriter() = default;
  std::shared_ptr<bv::db::WriteQueue> queue_ = std::make_shared<bv::db::WriteQueue>();
  std::thread thread_;
};

// Rss and Pss of this process in KiB.
std::pair<long, long> memory_kib() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  long rss = 0, pss = 0;
  while (std::getline(in, line)) {
    if (line.rfind("Rss:", 0) == 0) rss = std::stol(line.substr(4));
    if (line.rfind("Pss:", 0) == 0) pss = std::stol(line.substr(4));
  }
  return {rss, pss};
}

struct Stream final : bv::ipc::StreamControl {
  std::optional<std::string> current_account() const override { return "acc"; }
  bv::Status set_token(std::string) override { return {}; }
  bv::Status clear_token() override { return {}; }
  bv::OrderedJson current_status() const override { return {{"state", "live"}}; }
  void set_event_channel(bv::ipc::EventChannel) override {}
};
struct Notify final : bv::ipc::NotifyControl {
  void set_active_thread(std::optional<std::string>) override {}
  void refresh_window_visible() override {}
};
struct Window final : bv::ipc::WindowControl {
  bv::Status ensure_main_window() override { return {}; }
};
struct Share final : bv::ipc::ShareControl {
  bv::Status start(const std::string&) override { return {}; }
  void stop() override {}
};

// One command call through the dispatcher, waited for: (ok, answer text).
std::pair<bool, std::string> call(bv::ipc::Dispatcher& d, const std::string& name, const std::string& args) {
  std::promise<std::pair<bool, std::string>> p;
  auto f = p.get_future();
  d.dispatch({name, args, "main", ""}, [&](bool ok, std::string text) { p.set_value({ok, std::move(text)}); });
  return f.get();
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t total = argc > 1 ? std::stoll(argv[1]) : 1000000;
  const char* kept = std::getenv("BV_BENCH_STORE");
  auto root = kept && *kept ? std::filesystem::path(kept)
                            : std::filesystem::temp_directory_path() / ("bv-bench-db-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  auto cleanup = [&] {
    std::error_code ec;
    if (!kept || !*kept) std::filesystem::remove_all(root, ec);
  };
  // Written once a kept store holds the whole fill.
  const auto filled_mark = root / ("filled-" + std::to_string(total));
  const bool reuse = kept && *kept && std::filesystem::exists(filled_mark);

  // ---- 1. the fill, keyed and unkeyed through the writer, interleaved
  double keyed_ratio = 0, growth = 0;
  if (reuse) {
    std::printf("fill skipped: the kept store in %s holds %lld messages\n\n", root.c_str(),
                static_cast<long long>(total));
  } else {
    auto opened = bv::db::Db::open(root / "store", std::make_shared<Vault>());
    if (!opened) return fail(opened.error());
    auto keyed = *opened;
    auto plain = PlainWriter::open(root / "plain.db");
    if (!plain) return fail(plain.error());
    std::mt19937 rng(7);
    std::vector<double> rates, cpu_rates;
    double t_keyed = 0, t_plain = 0;
    int segment_no = 0;
    for (int64_t at = 0; at < total; ++segment_no) {
      const int64_t segment = std::min<int64_t>(100000, total - at);
      std::vector<std::vector<bv::db::MessageRow>> batches;
      for (int64_t n = 0; n < segment; n += kBatch)
        batches.push_back(make_batch(rng, at + n, static_cast<int>(std::min<int64_t>(kBatch, segment - n))));
      for (char who : segment_no % 2 == 0 ? std::string("KU") : std::string("UK")) {
        auto t = Clock::now();
        const double cpu = cpu_secs();
        for (const auto& b : batches) {
          auto r = who == 'K' ? keyed->upsert_messages(b) : (*plain)->upsert_messages(b);
          if (!r) return fail(r.error());
        }
        const double took = secs(Clock::now() - t);
        (who == 'K' ? t_keyed : t_plain) += took;
        if (who == 'K') {
          rates.push_back(static_cast<double>(segment) / took);
          cpu_rates.push_back(static_cast<double>(segment) / (cpu_secs() - cpu));
        }
      }
      at += segment;
    }
    keyed_ratio = t_plain / t_keyed;
    growth = rates.back() / rates.front();
    std::printf("fill to %lld messages through the writer, keyed and unkeyed alternated per 100,000 (K-U, U-K, ...)\n",
                static_cast<long long>(total));
    std::printf("  keyed %.1f s (%.0f msg/s)   unkeyed %.1f s (%.0f msg/s)   keyed/unkeyed rate %.2f\n", t_keyed,
                static_cast<double>(total) / t_keyed, t_plain, static_cast<double>(total) / t_plain, keyed_ratio);
    std::printf("  keyed msg/s per 100,000:");
    for (double r : rates) std::printf(" %.0f", r);
    std::printf("\n  keyed msg per CPU second (both writers' threads count):");
    for (double r : cpu_rates) std::printf(" %.0f", r);
    std::printf("\n  last/first %.2f (by CPU time %.2f)\n\n", growth, cpu_rates.back() / cpu_rates.front());
  }
  std::error_code ec;
  for (const char* side : {"plain.db", "plain.db-wal", "plain.db-shm"}) std::filesystem::remove(root / side, ec);
  if (kept && *kept && !reuse) std::ofstream(filled_mark) << total << "\n";

  // ---- 2. the start-up reads (a fresh open of the filled store)
  malloc_trim(0);
  const auto mem_before = memory_kib();
  auto opened = bv::db::Db::open(root / "store", std::make_shared<Vault>());
  if (!opened) return fail(opened.error());
  auto db = *opened;
  const auto mem_open = memory_kib();
  auto raw = keyed_connection(root / "store");
  if (!raw) return fail(raw.error());
  auto plain_scalar = [&](const char* sql) {
    auto st = bv::db::Stmt::prepare(*raw, sql);
    st->bind(1, "acc");
    while (*st->step()) {
    }
  };

  // ---- 3. memory: browsing and 50 searches on the freshly opened store
  {
    int64_t rows = 0;
    for (int c = 0; c < 200; ++c) {
      auto page = db->recent_messages("acc", "conv-" + std::to_string(c * 7 % kConversations), 50);
      if (!page) return fail(page.error());
      rows += static_cast<int64_t>(page->size());
    }
    auto page = db->recent_messages("acc", "conv-big", 50);
    if (!page) return fail(page.error());
    while (!page->empty()) {
      rows += static_cast<int64_t>(page->size());
      page = db->messages_before("acc", "conv-big", page->front().seq, 50);
      if (!page) return fail(page.error());
    }
    const char* queries[] = {"the", "中国", "的", "deploy", "kubernetes", "鑫的", "server error", "淼", "quasar", "我"};
    for (int i = 0; i < 50; ++i)
      if (auto r = db->search("acc", queries[i % 10], 50); !r) return fail(r.error());
    (void)rows;
  }
  const auto mem_after = memory_kib();
  const double mem_ratio = static_cast<double>(mem_after.second) / static_cast<double>(mem_open.second);
  std::printf(
      "store memory (KiB): before open Rss %ld Pss %ld; opened Rss %ld Pss %ld; after browsing and 50 searches"
      " Rss %ld Pss %ld (+%ld KiB Pss over the opened store, %.2f x)\n\n",
      mem_before.first, mem_before.second, mem_open.first, mem_open.second, mem_after.first, mem_after.second,
      mem_after.second - mem_open.second, mem_ratio);

  Latency count_new = measure(20, [&] { (void)db->count_messages("acc"); });
  Latency count_old =
      measure(3, [&] { plain_scalar("SELECT count(*) FROM message WHERE account_id = ?1 AND deleted_at IS NULL"); });
  Latency early_new = measure(20, [&] { (void)db->earliest_created_by_conv("acc"); });
  Latency early_old = measure(3, [&] {
    plain_scalar("SELECT conversation_id, MIN(created_at) FROM message WHERE account_id = ?1 GROUP BY conversation_id");
  });
  std::printf("start-up reads at %lld messages (ms, p50 / p95)\n", static_cast<long long>(total));
  std::printf("  count_messages            %8.2f / %8.2f   plain statement %8.2f / %8.2f\n", count_new.p50,
              count_new.p95, count_old.p50, count_old.p95);
  std::printf("  earliest_created_by_conv  %8.2f / %8.2f   plain statement %8.2f / %8.2f\n\n", early_new.p50,
              early_new.p95, early_old.p50, early_old.p95);

  // ---- 4. search per query class: the command next to the plain statement
  double worst_p50 = 0, worst_p95 = 0, worst_search_p95 = 0;
  double worst_direct = 0;  // Db::search / plain p50, the worst query of all
  std::string worst_direct_query;
  bool all_same = true;
  Latency handoff{};
  std::vector<double> idle_handoff_ms;  // the hand-off after the worker idled for one search
  std::string under_handoff;            // classes whose plain statement is quicker than the hand-off alone
  {
    bv::platform::HeadlessPlatform::Options po;
    po.app_data_dir = root / "app";
    bv::platform::HeadlessPlatform platform(po);
    auto ctx = std::make_shared<bv::ipc::CommandContext>();
    ctx->db = db;
    ctx->stream = std::make_shared<Stream>();
    ctx->notify = std::make_shared<Notify>();
    ctx->window = std::make_shared<Window>();
    ctx->share = std::make_shared<Share>();
    ctx->downloads = bv::download::DownloadManager::create(&platform, db, nullptr, root / "app");
    ctx->data_folder = &platform;
    ctx->opener = &platform;
    ctx->events = &platform;
    bv::ipc::Dispatcher dispatcher(ctx);

    struct Class {
      const char* label;
      std::vector<std::string> queries;
    } classes[] = {
        {"common Han pair", {"中国", "的是", "一人"}},         {"single ideograph", {"的", "我", "鑫"}},
        {"rare Han pair", {"鑫的", "淼是", "饕一"}},           {"common Latin", {"the", "deploy", "the server"}},
        {"rare Latin", {"kubernetes", "xylophone", "quasar"}}, {"prefix-shaped", {"deplo*", "serv", "kube"}},
        {"Han name", {"霁璇", "张伟", "王芳", "李娜"}},
    };
    // The hand-off alone: a command with no work of its own (stream_status)
    // through the same dispatcher, i.e. a worker waking for the call and the
    // caller waking for the answer. A class whose plain statement takes less
    // than this cannot be matched through any worker hand-off.
    std::vector<double> handoff_ms;
    for (int i = 0; i < 600; ++i) {
      auto t = Clock::now();
      auto [ok, answer] = call(dispatcher, "stream_status", "{}");
      handoff_ms.push_back(secs(Clock::now() - t) * 1000);
      if (!ok) return fail(bv::Error(answer));
    }
    handoff = percentiles(handoff_ms);
    constexpr double kPlainBudgetSecs = 20;  // per class; at least 10 samples a query
    std::printf(
        "search at %lld messages, limit 50 (ms: p50 / p95 / p99 [samples]); command = search_messages through\n"
        "the dispatcher; plain = the statement that sorts every match, prepared per call; page cache %d KiB\n"
        "on both sides (the store's read connections and the plain statement's)\n"
        "  hand-off alone (stream_status through the dispatcher) %.3f / %.3f / %.3f [%zu]\n",
        static_cast<long long>(total), bv::db::kReadCacheKiB, handoff.p50, handoff.p95, handoff.p99, handoff_ms.size());
    for (const auto& cls : classes) {
      std::vector<double> command, direct, plain, idle_handoff;
      bool same = true;
      size_t hits = 0;
      // The plain side of a common query takes fewer samples in its time
      // budget than a rare one, so the class's pooled percentiles mix the
      // queries differently on the two sides; the ratio is therefore taken
      // per query and the class states its worst.
      std::vector<double> query_r50, query_r95;
      std::vector<double> query_d50;  // Db::search / plain p50 per query
      double quickest_plain = 1e300;  // the lowest plain p50 of the class's queries
      for (const auto& q : cls.queries) {
        const size_t c0 = command.size(), d0 = direct.size(), p0 = plain.size();
        const std::string args = bv::json::dump(bv::OrderedJson{{"accountId", "acc"}, {"kw", q}, {"limit", 50}});
        auto expr = bv::db::schema::build_fts_match_query(q);
        if (!expr) return fail(bv::Error("no tokens in " + q));
        const uint64_t limit = 50;
        const auto query_start = Clock::now();
        for (int i = 0; i < 200; ++i) {
          const bool plain_turn =
              i < 10 || secs(Clock::now() - query_start) < kPlainBudgetSecs / static_cast<double>(cls.queries.size());
          // The command.
          auto t = Clock::now();
          auto [ok, answer] = call(dispatcher, "search_messages", args);
          command.push_back(secs(Clock::now() - t) * 1000);
          if (!ok) return fail(bv::Error(answer));
          // The store alone.
          t = Clock::now();
          auto r = db->search("acc", q, limit);
          direct.push_back(secs(Clock::now() - t) * 1000);
          if (!r) return fail(r.error());
          // The hand-off again, the worker having idled for one search.
          t = Clock::now();
          if (auto [idle_ok, idle_answer] = call(dispatcher, "stream_status", "{}"); !idle_ok)
            return fail(bv::Error(idle_answer));
          idle_handoff.push_back(secs(Clock::now() - t) * 1000);
          if (!plain_turn) continue;
          // The plain statement.
          t = Clock::now();
          auto st = bv::db::Stmt::prepare(*raw,
                                          "SELECT m.id, m.account_id, m.conversation_id, m.content, m.seq, m.created_at"
                                          " FROM message_fts f JOIN message m ON m.id = f.message_id"
                                          " WHERE message_fts MATCH ?1 AND f.account_id = ?2"
                                          " ORDER BY m.seq DESC, m.rowid DESC LIMIT ?3");
          if (!st) return fail(st.error());
          st->bind(1, *expr).bind(2, "acc").bind(3, static_cast<int64_t>(limit));
          std::vector<bv::db::SearchHit> rows;
          while (true) {
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            rows.push_back({*st->text(0), *st->text(1), *st->text(2), *st->text(3), *st->i64(4), *st->i64(5)});
          }
          plain.push_back(secs(Clock::now() - t) * 1000);
          if (i < 3) {
            // The same rows: ids in order, and the command's JSON text.
            bv::OrderedJson want = bv::OrderedJson::array();
            for (const auto& h : rows) want.push_back(bv::db::to_json(h));
            same = same && answer == bv::json::dump(want) && *r == rows;
            if (i == 0) hits += rows.size();
          }
        }
        Latency qc = percentiles({command.begin() + static_cast<std::ptrdiff_t>(c0), command.end()});
        Latency qp = percentiles({plain.begin() + static_cast<std::ptrdiff_t>(p0), plain.end()});
        query_r50.push_back(qc.p50 / qp.p50);
        quickest_plain = std::min(quickest_plain, qp.p50);
        query_r95.push_back(qc.p95 / qp.p95);
        query_d50.push_back(percentiles({direct.begin() + static_cast<std::ptrdiff_t>(d0), direct.end()}).p50 / qp.p50);
        if (query_d50.back() > worst_direct) {
          worst_direct = query_d50.back();
          worst_direct_query = q;
        }
      }
      Latency c = percentiles(command), d = percentiles(direct), p = percentiles(plain),
              idle = percentiles(idle_handoff);
      idle_handoff_ms.insert(idle_handoff_ms.end(), idle_handoff.begin(), idle_handoff.end());
      const double r50 = *std::max_element(query_r50.begin(), query_r50.end());
      const double r95 = *std::max_element(query_r95.begin(), query_r95.end());
      worst_p50 = std::max(worst_p50, r50);
      worst_p95 = std::max(worst_p95, r95);
      worst_search_p95 = std::max(worst_search_p95, c.p95);
      all_same = all_same && same;
      std::printf(
          "  %-17s command %6.2f / %6.2f / %6.2f [%zu]  Db::search %6.2f / %6.2f  plain %8.2f / %8.2f / %8.2f [%zu]\n"
          "  %-17s %zu hits, same rows, order and JSON: %s; command/plain p50 per query",
          cls.label, c.p50, c.p95, c.p99, command.size(), d.p50, d.p95, p.p50, p.p95, p.p99, plain.size(), "", hits,
          same ? "yes" : "NO");
      for (double r : query_r50) std::printf(" %.2f", r);
      std::printf(", p95");
      for (double r : query_r95) std::printf(" %.2f", r);
      std::printf("; worst p50 %.2f, p95 %.2f (goal <= 1.00); Db::search/plain p50 per query", r50, r95);
      for (double r : query_d50) std::printf(" %.2f", r);
      std::printf("; hand-off after idling p50 %.3f", idle.p50);
      // The quickest query's plain p50 against the hand-off: the command
      // cannot be quicker than the statement plus one hand-off.
      if (quickest_plain < handoff.p50) {
        std::printf("; a query's plain p50 (%.3f) below the hand-off alone", quickest_plain);
        under_handoff += std::string(under_handoff.empty() ? "" : ", ") + cls.label;
      }
      std::printf("\n");
    }
  }
  db.reset();
  *raw = bv::db::Connection();
  cleanup();
  char fill[160] = "fill skipped";
  if (!reuse)
    std::snprintf(fill, sizeof fill, "keyed/unkeyed through the writer >= 0.90 (%.2f); last/first 100k >= 0.7 (%.2f)",
                  keyed_ratio, growth);
  std::printf(
      "\ngoals: Db::search/plain p50 <= 1.00 for every query (worst %.2f, %s); "
      "search command/plain <= 1.00 (worst p50 %.2f, p95 %.2f; same rows %s; hand-off alone p50 %.3f ms, "
      "above the plain p50 of: %s; after the worker idled for one search %.3f ms); search p95 <= 20 ms (worst "
      "%.2f, "
      "ratio %.2f); count_messages <= 50 ms (p95 %.2f, ratio %.2f); earliest_created_by_conv <= 50 ms (p95 %.2f, "
      "ratio %.2f); %s; store Pss after browsing and 50 searches %+ld KiB (%.2f x the opened store)\n",
      worst_direct, worst_direct_query.c_str(), worst_p50, worst_p95, all_same ? "yes" : "NO", handoff.p50,
      under_handoff.empty() ? "none" : under_handoff.c_str(), percentiles(idle_handoff_ms).p50, worst_search_p95,
      worst_search_p95 / 20, count_new.p95, count_new.p95 / 50, early_new.p95, early_new.p95 / 50, fill,
      mem_after.second - mem_open.second, mem_ratio);
  return all_same ? 0 : 1;
}
