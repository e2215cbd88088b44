// A download manager over a real store in a temporary folder, the host's
// HTTP client, a recording event sink, a hand-moved clock and scaled waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include "common/hand_clock.h"
#include "common/temp_dir.h"
#include "common/wait.h"
#include "core/db/attachments.h"
#include "core/db/db.h"
#include "core/events.h"
#include "core/http/http_client.h"
#include "core/key_vault.h"
#include "core/log/log.h"
#include "download/download_manager.h"
#include "download/file_names.h"

namespace bv::testing {

class FixedVault final : public KeyVault {
 public:
  Result<std::vector<uint8_t>> wrapping_key() override { return std::vector<uint8_t>(32, 0x42); }
};

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.emplace_back(std::string(event), std::move(payload));
  }
  std::vector<std::string> payloads(const std::string& event) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& [e, p] : events_)
      if (e == event) out.push_back(p);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Captures every log line of the process (installed once per program).
// The lines of a test are forgotten when the next test starts, so a test
// run again in the same process (--gtest_repeat) sees only its own.
class LogLines final : public log::Subscriber {
 public:
  static LogLines& instance() {
    static LogLines* c = [] {
      auto* cap = new LogLines;
      log::install(cap);
      ::testing::UnitTest::GetInstance()->listeners().Append(new Forget(cap));
      return cap;
    }();
    return *c;
  }
  bool enabled(log::Level, std::string_view) const override { return true; }
  void event(log::Level, std::string_view target, std::string_view message, const log::Fields&) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(std::string(target) + " " + std::string(message));
  }
  bool contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  struct Forget final : ::testing::EmptyTestEventListener {
    explicit Forget(LogLines* l) : lines(l) {}
    void OnTestStart(const ::testing::TestInfo&) override {
      std::lock_guard<std::mutex> lock(lines->mu_);
      lines->lines_.clear();
    }
    LogLines* lines;
  };

  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

inline std::string sha256_hex(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Bytes that differ at every offset, so a misplaced range shows.
inline std::string pattern(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

// Scaled waits: passes, watchdog ticks and back-offs in milliseconds; the
// stall threshold and the progress gap stay real and move with the clock.
inline download::DownloadTimings fast_timings() {
  download::DownloadTimings t;
  t.pass_interval = Millis(50);
  t.watchdog_tick = Millis(20);
  t.http.backoff_unit = Millis(10);
  t.http.head_timeout = Millis(3'000);
  return t;
}

struct Harness {
  TempDir dir{"bv-dl"};
  std::filesystem::path app_dir = dir.path() / "app";
  std::shared_ptr<db::Db> db;
  std::shared_ptr<http::Client> http;
  std::shared_ptr<HandClock> clock = std::make_shared<HandClock>();
  RecordingSink sink;
  std::shared_ptr<download::DownloadManager> manager;

  explicit Harness(download::DownloadTimings timings = fast_timings(), std::optional<std::filesystem::path> in = {},
                   std::shared_ptr<Clock> real_clock = nullptr) {
    LogLines::instance();
    if (in) app_dir = *in;
    auto opened = db::Db::open(app_dir / "data", std::make_shared<FixedVault>());
    if (!opened) throw std::runtime_error(opened.error().chain());
    db = *opened;
    http = *http::Client::create();
    manager = download::DownloadManager::create(&sink, db, http, app_dir, timings,
                                                real_clock ? real_clock : std::shared_ptr<Clock>(clock));
  }
  ~Harness() {
    EXPECT_TRUE(manager->shutdown(Millis(60'000)));
    // Once shut down, none of its threads holds the manager: it and the
    // store close here, not on a thread that may still run at exit.
    std::weak_ptr<download::DownloadManager> gone = manager;
    manager.reset();
    EXPECT_TRUE(gone.expired());
  }

  // Inserts a queued row for `url`; answers its id.
  std::string queue(const std::string& url, std::optional<std::string> name = "f.bin",
                    std::optional<int64_t> size = std::nullopt, int64_t created_at = 1'700'000'000'000,
                    int32_t state = db::attachment_state::kQueued) {
    db::AttachmentRow r;
    r.id = db::attachment_id_from_url(url);
    r.message_id = "m";
    r.account_id = "acc";
    r.url = url;
    r.name = std::move(name);
    r.size = size;
    r.state = state;
    r.created_at = created_at;
    EXPECT_TRUE(db->upsert_attachments({r}).ok());
    return r.id;
  }
  db::AttachmentRow row(const std::string& id) {
    auto r = db->get_attachment(id);
    EXPECT_TRUE(r.ok() && *r) << id;
    return r.ok() && *r ? **r : db::AttachmentRow{};
  }
  // Waits until the row reaches `state` and no job runs for it.
  db::AttachmentRow settle(const std::string& id, int32_t state) {
    EXPECT_TRUE(wait_until([&] { return row(id).state == state && !manager->running(id); }))
        << "state " << row(id).state << " wanted " << state;
    return row(id);
  }
  std::filesystem::path final_path(const std::string& id) { return manager->final_path_for(row(id)); }
};

}  // namespace bv::testing
