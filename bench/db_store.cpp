// Store benchmark: ingest and full-text search.
//
//   bench_db_store [messages]     (default 1000000; search is measured at
//                                  100,000 and at the given size)
//
// 1. Ingest of 100,000 messages in batches of 200, with full-text and
//    attachment rows, on the keyed store (through the writer thread) and on
//    the same schema unkeyed (the same batch code on a plain connection).
// 2. Search latency (p50/p95) for a one- and a two-ideograph Han query and a
//    Latin word, next to a LIKE scan of the same rows.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/db/crypto.h"
#include "core/db/schema.h"

namespace {

using Clock = std::chrono::steady_clock;

class Vault final : public bv::platform::KeyVault {
 public:
  bv::Result<std::vector<uint8_t>> wrapping_key() override { return std::vector<uint8_t>(32, 9); }
};

const char* kHan[] = {"的", "一", "是", "在", "不", "了", "有", "和", "人", "这", "中", "大", "为", "上", "个",
                      "国", "我", "以", "要", "他", "时", "来", "用", "们", "生", "到", "作", "地", "于", "出",
                      "就", "分", "对", "成", "会", "可", "主", "发", "年", "动", "同", "工", "也", "能", "下",
                      "过", "子", "说", "产", "种", "面", "而", "方", "后", "多", "定", "行", "学", "法", "所",
                      "民", "得", "经", "十", "三", "之", "进", "着", "等", "部", "度", "家", "电", "力", "里",
                      "如", "水", "化", "高", "自", "二", "理", "起", "小", "物", "现", "实", "加", "量", "都",
                      "两", "体", "制", "机", "当", "使", "点", "从", "业", "本", "去", "把", "性", "好", "应",
                      "开", "它", "合", "还", "因", "由", "其", "些", "然", "前", "外", "天", "政", "四", "日",
                      "那", "社", "义", "事", "平", "形", "相", "全", "表", "间", "样", "与", "关", "各", "重",
                      "新", "线", "内", "数", "正", "心", "反", "你", "明", "看", "原", "又", "么", "利", "比",
                      "鑫", "犇", "骉", "淼", "焱", "垚", "赑", "屃", "饕", "餮"};
const char* kWords[] = {"deploy", "server", "agent", "approval", "meeting", "report", "budget", "review",
                        "release", "update", "error", "network", "token", "stream", "window", "search",
                        "message", "database", "encrypted", "quarterly", "kubernetes", "latency"};

std::string content(std::mt19937& rng) {
  std::string s;
  int parts = 3 + rng() % 6;
  for (int i = 0; i < parts; ++i) {
    if (rng() % 2) {
      int n = 2 + rng() % 8;
      // The last ten ideographs are rare: one in a hundred picks.
      for (int k = 0; k < n; ++k) s += kHan[(rng() % 100 == 0) ? 150 + rng() % 10 : rng() % 150];
    } else {
      s += kWords[rng() % (sizeof kWords / sizeof *kWords)];
    }
    s += ' ';
  }
  return s;
}

std::vector<bv::MessageRow> make_batch(std::mt19937& rng, int64_t first, int count) {
  std::vector<bv::MessageRow> rows;
  rows.reserve(count);
  for (int i = 0; i < count; ++i) {
    int64_t n = first + i;
    bv::MessageRow m;
    m.id = "msg-" + std::to_string(n);
    m.account_id = "acc";
    m.conversation_id = "conv-" + std::to_string(n % 500);
    m.seq = n + 1;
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

struct Latency {
  double p50_ms, p95_ms;
};

template <class F>
Latency measure(int runs, F f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    f();
    ms.push_back(secs(Clock::now() - t) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

int fail(const bv::Error& e) {
  std::fprintf(stderr, "error: %s\n", e.chain().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t total = argc > 1 ? std::stoll(argv[1]) : 1000000;
  const int kBatch = 200;
  const int64_t kIngest = 100000;
  auto root = std::filesystem::temp_directory_path() / ("bv-bench-db-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);

  // ---- 1. ingest, keyed (through the writer) and unkeyed (same batch code)
  auto opened = bv::Db::open(root / "keyed", std::make_shared<Vault>());
  if (!opened) return fail(opened.error());
  auto db = *opened;
  std::mt19937 rng(7);
  std::vector<std::vector<bv::MessageRow>> batches;
  for (int64_t n = 0; n < kIngest; n += kBatch) batches.push_back(make_batch(rng, n, kBatch));

  auto t0 = Clock::now();
  for (auto& b : batches)
    if (auto r = db->upsert_messages(b); !r) return fail(r.error());
  double keyed = secs(Clock::now() - t0);

  auto plain = bv::db::open_connection(root / "plain.db");
  if (!plain) return fail(plain.error());
  if (auto s = bv::db::apply_connection_settings(*plain); !s) return fail(s.error());
  if (auto s = bv::schema::migrate(*plain); !s) return fail(s.error());
  t0 = Clock::now();
  for (auto& b : batches)
    if (auto r = bv::db::upsert_messages_conn(*plain, b); !r) return fail(r.error());
  double unkeyed = secs(Clock::now() - t0);
  batches.clear();

  std::printf("ingest %lld messages in batches of %d (full-text and attachment rows)\n",
              static_cast<long long>(kIngest), kBatch);
  std::printf("  keyed store   %8.2f s  %9.0f msg/s\n", keyed, kIngest / keyed);
  std::printf("  unkeyed       %8.2f s  %9.0f msg/s\n", unkeyed, kIngest / unkeyed);
  std::printf("  keyed/unkeyed time ratio %.2f\n\n", keyed / unkeyed);

  // ---- 2. search latency at 100,000 and at `total` messages
  auto like = bv::db::open_connection(root / "keyed" / "bv.db");
  {
    // The key is read back the same way the store does.
    Vault v;
    auto key = bv::crypto::load_or_create_key(root / "keyed" / "key.bin", v);
    if (!key) return fail(key.error());
    if (auto s = bv::db::apply_pragmas(*like, bv::db::bytes_to_hex(key->data(), 32)); !s) return fail(s.error());
  }
  struct Query {
    const char* label;
    std::string fts, like;
  } queries[] = {
      {"Han, 1 ideograph", "鑫", "%鑫%"},
      {"Han, 2 ideographs", "鑫淼", "%鑫%淼%"},  // LIKE can only ask one order
      {"Latin word", "kubernetes", "%kubernetes%"},
  };
  int64_t have = kIngest;
  for (int64_t size : {kIngest, total}) {
    if (size < have) continue;
    for (; have < size; have += kBatch * 10) {
      std::vector<bv::MessageRow> rows;
      for (int k = 0; k < 10; ++k) {
        auto b = make_batch(rng, have + k * kBatch, kBatch);
        if (auto r = db->upsert_messages(b); !r) return fail(r.error());
      }
    }
    std::printf("search at %lld messages (limit 50; p50 / p95 in ms)\n", static_cast<long long>(have));
    for (auto& q : queries) {
      size_t hits = 0;
      Latency fts = measure(30, [&] {
        auto r = db->search("acc", q.fts, 50);
        hits = r ? r->size() : 0;
      });
      int like_runs = have > 200000 ? 5 : 15;
      Latency scan = measure(like_runs, [&] {
        auto st = bv::db::Stmt::prepare(
            *like,
            "SELECT id, account_id, conversation_id, content, seq, created_at FROM message "
            "WHERE account_id = ?1 AND content LIKE ?2 ORDER BY seq DESC LIMIT 50");
        st->bind(1, "acc").bind(2, q.like);
        while (*st->step()) {
        }
      });
      std::printf("  %-18s fts %7.2f / %7.2f  (%zu hits)   like %8.2f / %8.2f   like/fts p50 %.1fx\n",
                  q.label, fts.p50_ms, fts.p95_ms, hits, scan.p50_ms, scan.p95_ms, scan.p50_ms / fts.p50_ms);
    }
    std::printf("\n");
  }
  db.reset();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
