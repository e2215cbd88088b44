// Store benchmark at scale: ingest, the start-up reads and full-text search.
//
//   bench_db_store [messages]     (default 1,000,000)
//
// 1. Ingest, keyed versus unkeyed: the same batches (200 messages, every 10th
//    with an attachment) through the same batch code on two fresh stores,
//    alternated keyed-unkeyed-unkeyed-keyed, 25,000 messages per leg.
// 2. The fill of the keyed store to `messages` through the writer thread, in
//    2,000 conversations (seq counted per conversation): the rate of every
//    100,000, and the last 100,000 against the first, by wall-clock time and
//    by the process's CPU time (which other work on a busy machine does not
//    inflate; the goal uses wall-clock time).
// 3. The start-up reads, count_messages and earliest_created_by_conv, next
//    to the plain statements over `message` they replace.
// 4. Search per query class (common and rare Han pairs, single ideographs,
//    common and rare Latin words), limit 50: Db::search next to the plain
//    statement that sorts every match, with the same rows checked; p50, p95
//    and p99 per class.
// The last line states the goals and the ratios.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/db/crypto.h"
#include "core/db/db.h"
#include "core/db/schema.h"
#include "core/text/text.h"

namespace {

using Clock = std::chrono::steady_clock;

class Vault final : public bv::KeyVault {
 public:
  bv::Result<std::vector<uint8_t>> wrapping_key() override { return std::vector<uint8_t>(32, 9); }
};

constexpr int kConversations = 2000;
constexpr int kBatch = 200;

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

std::vector<bv::db::MessageRow> make_batch(std::mt19937& rng, int64_t first, int count) {
  std::vector<bv::db::MessageRow> rows;
  rows.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int64_t n = first + i;
    bv::db::MessageRow m;
    m.id = "msg-" + std::to_string(n);
    m.account_id = "acc";
    m.conversation_id = "conv-" + std::to_string(n % kConversations);
    m.seq = n / kConversations + 1;
    m.created_at = 1700000000000 + n;
    m.content = content(rng);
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
  if (auto s = bv::db::apply_pragmas(*c, bv::text::hex(key->data(), 32)); !s) return std::move(s).error();
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t total = argc > 1 ? std::stoll(argv[1]) : 1000000;
  auto root = std::filesystem::temp_directory_path() / ("bv-bench-db-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  std::mt19937 rng(7);

  // ---- 1. keyed versus unkeyed, A-B-B-A through the same batch code
  double keyed_ratio = 0;
  {
    std::filesystem::create_directories(root / "ab-keyed");
    {
      auto made = bv::db::Db::open(root / "ab-keyed", std::make_shared<Vault>());
      if (!made) return fail(made.error());
    }
    auto keyed = keyed_connection(root / "ab-keyed");
    if (!keyed) return fail(keyed.error());
    auto plain = bv::db::open_connection(root / "ab-plain.db");
    if (!plain) return fail(plain.error());
    if (auto s = bv::db::apply_connection_settings(*plain); !s) return fail(s.error());
    if (auto s = bv::db::schema::migrate(*plain); !s) return fail(s.error());
    const int64_t leg = 25000;
    double t_keyed = 0, t_plain = 0;
    int64_t next_keyed = 0, next_plain = 0;
    for (char who : {'K', 'U', 'U', 'K'}) {
      bv::db::Connection& c = who == 'K' ? *keyed : *plain;
      int64_t& next = who == 'K' ? next_keyed : next_plain;
      // The same messages for the same leg of either store.
      std::mt19937 leg_rng(static_cast<uint32_t>(next) + 1);
      std::vector<std::vector<bv::db::MessageRow>> batches;
      for (int64_t n = 0; n < leg; n += kBatch) batches.push_back(make_batch(leg_rng, next + n, kBatch));
      auto t = Clock::now();
      for (auto& b : batches)
        if (auto r = bv::db::upsert_messages_conn(c, b); !r) return fail(r.error());
      (who == 'K' ? t_keyed : t_plain) += secs(Clock::now() - t);
      next += leg;
    }
    keyed_ratio = t_plain / t_keyed;
    std::printf("ingest A-B-B-A, 2 x %lld messages each, batches of %d\n", static_cast<long long>(leg), kBatch);
    std::printf("  keyed %9.0f msg/s   unkeyed %9.0f msg/s   keyed/unkeyed rate %.2f\n\n", 2 * leg / t_keyed,
                2 * leg / t_plain, keyed_ratio);
  }

  // ---- 2. the fill to `total` through the writer thread
  auto opened = bv::db::Db::open(root / "store", std::make_shared<Vault>());
  if (!opened) return fail(opened.error());
  auto db = *opened;
  std::vector<double> rates, cpu_rates;
  const auto fill_start = Clock::now();
  for (int64_t at = 0; at < total;) {
    const int64_t segment = std::min<int64_t>(100000, total - at);
    std::vector<std::vector<bv::db::MessageRow>> batches;
    for (int64_t n = 0; n < segment; n += kBatch)
      batches.push_back(make_batch(rng, at + n, static_cast<int>(std::min<int64_t>(kBatch, segment - n))));
    auto t = Clock::now();
    const double cpu = cpu_secs();
    for (auto& b : batches)
      if (auto r = db->upsert_messages(b); !r) return fail(r.error());
    rates.push_back(static_cast<double>(segment) / secs(Clock::now() - t));
    cpu_rates.push_back(static_cast<double>(segment) / (cpu_secs() - cpu));
    at += segment;
  }
  const double fill_secs = secs(Clock::now() - fill_start);
  std::printf("fill to %lld messages through the writer: %.1f s\n  msg/s per 100,000:", static_cast<long long>(total),
              fill_secs);
  for (double r : rates) std::printf(" %.0f", r);
  std::printf("\n  msg per CPU second:");
  for (double r : cpu_rates) std::printf(" %.0f", r);
  const double growth = rates.back() / rates.front();
  std::printf("\n  last/first %.2f (by CPU time %.2f)\n\n", growth, cpu_rates.back() / cpu_rates.front());

  auto raw = keyed_connection(root / "store");
  if (!raw) return fail(raw.error());

  // ---- 3. the start-up reads
  auto plain_scalar = [&](const char* sql) {
    auto st = bv::db::Stmt::prepare(*raw, sql);
    st->bind(1, "acc");
    while (*st->step()) {
    }
  };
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

  // ---- 4. search per query class
  struct Class {
    const char* label;
    std::vector<std::string> queries;
  } classes[] = {
      {"common Han pair", {"中国", "的是", "一人"}},         {"single ideograph", {"的", "我", "鑫"}},
      {"rare Han pair", {"鑫淼", "饕餮", "犇骉"}},           {"common Latin", {"the", "deploy", "the server"}},
      {"rare Latin", {"kubernetes", "xylophone", "quasar"}},
  };
  double worst_p95 = 0;
  std::printf("search at %lld messages, limit 50 (ms: p50 / p95 / p99; plain = the statement that sorts every match)\n",
              static_cast<long long>(total));
  for (const auto& cls : classes) {
    std::vector<double> fresh, plain;
    bool same = true;
    size_t hits = 0;
    for (const auto& q : cls.queries) {
      std::vector<int64_t> seqs;
      for (int i = 0; i < 40; ++i) {
        auto t = Clock::now();
        auto r = db->search("acc", q, 50);
        fresh.push_back(secs(Clock::now() - t) * 1000);
        if (!r) return fail(r.error());
        if (i == 0) {
          hits += r->size();
          for (auto& h : *r) seqs.push_back(h.seq);
        }
      }
      auto expr = bv::db::schema::build_fts_match_query(q);
      for (int i = 0; i < 3; ++i) {
        auto t = Clock::now();
        auto st =
            bv::db::Stmt::prepare(*raw,
                                  "SELECT m.id, m.account_id, m.conversation_id, m.content, m.seq, m.created_at"
                                  " FROM message_fts f JOIN message m ON m.id = f.message_id"
                                  " WHERE message_fts MATCH ?1 AND f.account_id = ?2 ORDER BY m.seq DESC LIMIT 50");
        st->bind(1, *expr).bind(2, "acc");
        std::vector<int64_t> plain_seqs;
        while (*st->step()) plain_seqs.push_back(*st->i64(4));
        plain.push_back(secs(Clock::now() - t) * 1000);
        same = same && plain_seqs == seqs;
      }
    }
    Latency f = percentiles(fresh), p = percentiles(plain);
    worst_p95 = std::max(worst_p95, f.p95);
    std::printf("  %-17s %7.2f / %7.2f / %7.2f   plain %8.2f / %8.2f / %8.2f   %zu hits, same seqs: %s\n", cls.label,
                f.p50, f.p95, f.p99, p.p50, p.p95, p.p99, hits, same ? "yes" : "NO");
  }
  db.reset();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::printf(
      "\ngoals: search p95 <= 20 ms (worst %.2f, ratio %.2f); count_messages <= 50 ms (p95 %.2f, ratio %.2f); "
      "earliest_created_by_conv <= 50 ms (p95 %.2f, ratio %.2f); keyed/unkeyed >= 0.75 (%.2f); "
      "last/first 100k >= 0.7 (%.2f)\n",
      worst_p95, worst_p95 / 20, count_new.p95, count_new.p95 / 50, early_new.p95, early_new.p95 / 50, keyed_ratio,
      growth);
  return 0;
}
