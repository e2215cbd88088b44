// The catch-up against a scripted service on loopback and an in-memory store.
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "common/loopback_server.h"
#include "core/sync/catchup.h"
#include "sse/test_support.h"

namespace bv::sync {
namespace {

using namespace std::chrono_literals;
using testing::Conn;
using testing::HttpRequest;
using testing::LoopbackServer;

class FakeStore : public CatchupStore {
 public:
  Result<int64_t> sync_since_seq(const std::string& account) override {
    std::lock_guard<std::mutex> l(mu);
    // An account with no saved cursor starts at 0, so its first pull asks for `since_seq=0`.
    return cursor.count(account) ? cursor[account] : 0;
  }
  Result<std::optional<int64_t>> last_read_seq(const std::string&, const std::string& conv) override {
    std::lock_guard<std::mutex> l(mu);
    // An empty result means no read position is known, which the caller can tell apart from a
    // position of 0.
    if (last_read.count(conv)) return std::optional<int64_t>(last_read[conv]);
    return std::optional<int64_t>();
  }
  Result<int64_t> max_seq_in_conv(const std::string&, const std::string& conv) override {
    std::lock_guard<std::mutex> l(mu);
    return max_seq.count(conv) ? max_seq[conv] : 0;
  }
  Result<std::vector<std::pair<std::string, int64_t>>> earliest_created_by_conv(const std::string&) override {
    std::lock_guard<std::mutex> l(mu);
    return earliest;
  }
  Status meta_set(const std::string& key, const std::string& value) override {
    std::lock_guard<std::mutex> l(mu);
    meta[key] = value;
    return {};
  }
  Status upsert_synced_until(const std::string& account, const std::string& conv, int64_t seq) override {
    std::lock_guard<std::mutex> l(mu);
    synced_until.push_back(account + "/" + conv + "=" + std::to_string(seq));
    return {};
  }
  Result<uint64_t> upsert_messages(std::vector<db::MessageRow> rows) override {
    std::lock_guard<std::mutex> l(mu);
    // Rows are appended and not merged by id, so a message delivered twice would show up as an
    // extra entry in the size checks.
    for (auto& r : rows) messages.push_back(std::move(r));
    return static_cast<uint64_t>(messages.size());
  }
  Status set_sync_cursor(const std::string& account, int64_t seq) override {
    // Called before the lock and before the write: a test can hold a pass here, with the new
    // cursor not yet stored and the mutex free.
    if (before_cursor) before_cursor();
    std::lock_guard<std::mutex> l(mu);
    cursor[account] = seq;
    cursor_writes++;
    return {};
  }
  Status mark_cloud_expired(const std::string& account, const std::string& conv) override {
    std::lock_guard<std::mutex> l(mu);
    expired.push_back(account + "/" + conv);
    return {};
  }

  std::mutex mu;
  std::map<std::string, int64_t> cursor, last_read, max_seq;
  std::vector<std::pair<std::string, int64_t>> earliest;
  std::map<std::string, std::string> meta;
  std::vector<std::string> synced_until, expired;
  std::vector<db::MessageRow> messages;
  std::atomic<int> cursor_writes{0};    // read by the test while a pass runs
  std::function<void()> before_cursor;  // runs outside the lock
};

// Read once, so all message ages in a test are measured from the same instant.
const int64_t kNow = system_clock()->now_ms();

// Wires a `Catchup` to recorders. Its callbacks capture the fixture, so the object must be gone
// before the fixture is. Tests keep it in a local declared after the server, so it is also
// destroyed while the server still answers.
class CatchupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LogCapture::instance().clear();
    http_ = http::Client::create().value();
  }
  // Retry waits scaled down; a request's own limit only bounds a hang, so
  // a slow machine never turns a reply into a retry.
  static CatchupTimings fast() {
    auto t = CatchupTimings{}.scaled(0.001);
    // Set after the scaling, so the limit is a full 60 s whatever the factor made of it.
    t.api.request_timeout = 60s;
    return t;
  }
  std::unique_ptr<Catchup> make(const std::string& base, CatchupTimings timings = fast()) {
    CatchupDeps d;
    d.http = http_;
    d.events = sink_;
    d.notifier = notifier_;
    d.pending = pending_;
    // Runs during the pass, which may be on another thread, hence the atomic counter.
    d.download_wake = [this] { wakes_++; };
    d.store = store_;
    d.api_base = base;
    d.timings = timings;
    // Looks up the current credentials at each call instead of fixing them at construction. A
    // `sign_in` in the middle of a pass is therefore visible to that pass.
    d.credentials = [this] {
      std::lock_guard<std::mutex> l(cred_mu_);
      return creds_;
    };
    return std::make_unique<Catchup>(std::move(d));
  }
  void sign_in(std::optional<std::string> token, std::optional<std::string> account) {
    // Token and account change under one lock, so a reader can't get the token of one account with
    // the id of another. Server handlers call this while a pass is running.
    std::lock_guard<std::mutex> l(cred_mu_);
    creds_ = {std::move(token), std::move(account)};
  }
  static std::vector<std::string> targets(const LoopbackServer& s) {
    std::vector<std::string> out;
    for (const auto& r : s.requests()) out.push_back(r.target);
    return out;
  }

  std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
  std::shared_ptr<test::RecordingNotifier> notifier_ = std::make_shared<test::RecordingNotifier>();
  std::shared_ptr<test::RecordingPending> pending_ = std::make_shared<test::RecordingPending>();
  std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
  std::shared_ptr<http::Client> http_;
  std::atomic<int> wakes_{0};
  std::mutex cred_mu_;
  Credentials creds_{std::string("tok"), std::string("acc")};
};

TEST_F(CatchupTest, OnePassPagesBadgesAgentsAndFeed) {
  const int64_t old_ms = kNow - 10LL * 86400000;
  LoopbackServer server([&](const HttpRequest& r, Conn& c) {
    if (r.target == "/api/overview/badges") {
      // The keys are out of alphabetical order on purpose: the `conv_delta` payload must keep the
      // order the service sent.
      c.json(200, R"({"code":"success","data":{"pending_approval":3,"z":1,"a":2}})");
    } else if (r.target == "/api/agents?current_page=1&page_size=50") {
      // The two pages signal the end differently. This one says `has_more`; the next has only
      // `total_page` 2, equal to its own number, and no request for page 3 may follow.
      c.json(200, R"({"data":{"list":[{"id":"b","n":1},{"id":"a"}],"has_more":true}})");
    } else if (r.target == "/api/agents?current_page=2&page_size=50") {
      c.json(200, R"({"data":{"list":[{"id":"c"},{"id":"a1","name":" 小助手 "}],"paginator":{"total_page":2}}})");
    } else if (r.target == "/api/sync/pull?since_seq=5&limit=500") {
      // Of these three messages only m1 may reach the store. m0 has seq 2, below both the cursor
      // (5) and the read position of c1 (4), and the last one has no id. Its seq of 99 must not
      // leak into the stored positions either.
      c.json(
          200,
          R"({"data":{"has_more":true,"next_seq":10,"list":[{"conversation_id":"c1","agent_id":"a1","thread_id":"t1","messages":[)"
          R"({"id":"m1","conversation_id":"c1","seq":10,"message_role":"assistant","message_content":"hi","created_at":)" +
              std::to_string(old_ms) +
              R"(},)"
              R"({"id":"m0","conversation_id":"c1","seq":2,"created_at":)" +
              std::to_string(old_ms) +
              R"(},)"
              R"({"conversation_id":"c1","seq":99}]}]}})");
    } else if (r.target == "/api/sync/pull?since_seq=10&limit=500") {
      // Covers the sparse cases: c2 names no agent or thread, its message is dated in seconds and
      // has an explicit null `message_info`, and c3 has no message list at all.
      c.json(
          200,
          R"({"data":{"has_more":false,"next_seq":12,"retention_days":30,"list":[)"
          R"({"conversation_id":"c2","messages":[{"id":"m2","conversation_id":"c2","seq":11,"created_at":1700000000,"message_info":null}]},)"
          R"({"conversation_id":"c3"}]}})");
    } else {
      c.json(404, "{}");
    }
  });
  store_->cursor["acc"] = 5;
  store_->last_read["c1"] = 4;
  // One day either side of the 30-day retention sent with the second feed page, so the time the
  // test takes to run can't tip the result: c1 at 31 days expires, c2 at 29 does not.
  store_->earliest = {{"c1", kNow - 31LL * 86400000}, {"c2", kNow - 29LL * 86400000}};
  auto catchup = make(server.url("/api"));
  catchup->run_pass();

  // Compares the whole sequence, so a repeated, missing or reordered request fails. The second
  // pull starts at 10, the `next_seq` of the first.
  EXPECT_EQ(targets(server),
            (std::vector<std::string>{"/api/overview/badges", "/api/agents?current_page=1&page_size=50",
                                      "/api/agents?current_page=2&page_size=50", "/api/sync/pull?since_seq=5&limit=500",
                                      "/api/sync/pull?since_seq=10&limit=500"}));
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.header("authorization"), "Bearer tok");
    EXPECT_EQ(r.header("accept"), "application/json");
  }
  EXPECT_EQ(pending_->counts, (std::vector<int64_t>{3}));
  EXPECT_EQ(sink_->payloads("conv_delta"),
            (std::vector<std::string>{R"({"badges":{"pending_approval":3,"z":1,"a":2}})"}));
  EXPECT_EQ(store_->meta["agents_cache"], R"([{"id":"b","n":1},{"id":"a"},{"id":"c"},{"id":"a1","name":" 小助手 "}])");
  EXPECT_EQ(
      sink_->payloads("agents_sync"),
      (std::vector<std::string>{R"({"list":[{"id":"b","n":1},{"id":"a"},{"id":"c"},{"id":"a1","name":" 小助手 "}]})"}));

  ASSERT_EQ(store_->messages.size(), 2u);
  const auto& m1 = store_->messages[0];
  EXPECT_EQ(m1.id, "m1");
  EXPECT_EQ(m1.account_id, "acc");
  // The message itself has no agent or thread; both come from the conversation entry around it.
  EXPECT_EQ(m1.agent_id, "a1");
  EXPECT_EQ(m1.thread_id, "t1");
  EXPECT_EQ(m1.role, 1);
  EXPECT_EQ(m1.content, "hi");
  const auto& m2 = store_->messages[1];
  EXPECT_EQ(m2.agent_id, std::nullopt);
  EXPECT_EQ(m2.thread_id, "");
  // 1700000000 seconds, stored as milliseconds.
  EXPECT_EQ(m2.created_at, 1700000000000);
  EXPECT_EQ(m2.extra_json, "null");
  // Each conversation is marked up to the `next_seq` of its page, not its own last message: c2
  // ends at seq 11 and c3 is empty, yet both get 12.
  EXPECT_EQ(store_->synced_until, (std::vector<std::string>{"acc/c1=10", "acc/c2=12", "acc/c3=12"}));
  EXPECT_EQ(store_->cursor["acc"], 12);
  EXPECT_EQ(store_->expired, (std::vector<std::string>{"acc/c1"}));
  ASSERT_EQ(notifier_->batches.size(), 2u);
  EXPECT_EQ(notifier_->batches[0][0].thread_id, "t1");
  // Named as the live path names it: from the agent list this pass fetched.
  EXPECT_EQ(notifier_->batches[0][0].title, "小助手 · 新消息");
  EXPECT_EQ(notifier_->batches[0][0].preview, "hi");
  // With no thread id the notification falls back to the conversation id, and with no agent to the
  // generic title.
  EXPECT_EQ(notifier_->batches[1][0].thread_id, "c2");
  EXPECT_EQ(notifier_->batches[1][0].title, "Brivane · 新消息");
  EXPECT_EQ(wakes_.load(), 2);
  auto& log = test::LogCapture::instance();
  EXPECT_TRUE(log.contains("sync agents pages=2 total=4"));
  const auto sync_lines = log.messages("brivane_windows::core::sync");
  EXPECT_NE(std::find(sync_lines.begin(), sync_lines.end(), "sync agents pages=2 total=4"), sync_lines.end());
  // `got` counts conversations, not messages: 1 here for an entry with three messages, 2 in the
  // next round, where only one message came.
  EXPECT_TRUE(log.contains("sync pull since_seq=5 got=1 dropped=1 has_more=true round=0"));
  EXPECT_TRUE(log.contains("sync pull since_seq=10 got=2 dropped=0 has_more=false round=1"));
}

// Counts the attempts per kind of failure. A 500, a body that isn't JSON and a stalled request
// each use all four tries; a 401 or 418 ends after one.
TEST_F(CatchupTest, SingleRequestsRetryServerErrorsOnly) {
  std::atomic<int> hits{0};
  LoopbackServer server([&](const HttpRequest& r, Conn& c) {
    hits++;
    if (r.target == "/api/e500") c.json(500, R"({"code":"x"})");
    else if (r.target == "/api/e401") c.json(401, "{}");
    else if (r.target == "/api/e418") c.json(418, "{}");
    else if (r.target == "/api/html") c.json(502, "<html>");
    else if (r.target == "/api/plain") c.json(200, R"({"code":"success","x":1})");
    else if (r.target == "/api/null") c.json(200, R"({"data":null})");
    else c.wait_peer_close();  // a stalled request
  });
  ApiTimings t = ApiTimings{}.scaled(0.005);  // sleeps 5/10/20 ms
  // `e401` has no leading slash, yet must reach `/api/e401`. `/plain` has no `data` member and
  // yields the whole body, while `/null` has one and yields its null.
  struct Case {
    std::string path;
    int tries;
    std::string result;  // value JSON or error text prefix
  } cases[] = {
      {"/e500", 4, "http 500 Internal Server Error: {\"code\":\"x\"}"},
      {"e401", 1, "http 401 Unauthorized: {}"},
      {"/e418", 1, "http 418 I'm a teapot: {}"},  // every standard status has its phrase
      {"/html", 4, "json error: "},               // parsed before the status is looked at
      {"/plain", 1, R"({"code":"success","x":1})"},
      {"/null", 1, "null"},
      {"/hang", 4, "request error: "},
  };
  for (const auto& c : cases) {
    hits = 0;
    // Only the stalled request meets its limit; the others have time to spare.
    t.request_timeout = c.path == "/hang" ? Millis{150} : Millis{60000};
    auto r = api_get_retry(*http_, server.url("/api"), "tok", c.path, t);
    if (r) {
      EXPECT_EQ(r.value().dump(), c.result) << c.path;
    } else {
      // A prefix match, as the rest of a parser or transport message is not fixed by this test.
      EXPECT_EQ(r.error().message().rfind(c.result, 0), 0u) << c.path << ": " << r.error().message();
    }
    EXPECT_EQ(hits.load(), c.tries) << c.path;
  }
  EXPECT_TRUE(test::LogCapture::instance().contains(
      "api_get /e500 attempt 4/4 failed: http 500 Internal Server Error: {\"code\":\"x\"}"));
}

TEST_F(CatchupTest, FailedPassIsTriedThreeTimesThenSkipsRecentSuccessPerAccount) {
  std::atomic<bool> feed_ok{false};
  LoopbackServer server([&](const HttpRequest& r, Conn& c) {
    // Only the feed fails. A 401 is not retried within the request, so the repeats seen below are
    // rounds of the whole pass.
    if (r.target.rfind("/api/sync/pull", 0) == 0 && !feed_ok) c.json(401, "{}");
    else c.json(200, R"({"data":{}})");
  });
  auto timings = fast();
  // Set after `fast()`, which scales its timings down, so the window is long enough for both later
  // calls to fall inside it even on a slow machine.
  timings.skip_after_success = 600s;
  auto catchup = make(server.url("/api"), timings);
  catchup->run_pass();
  auto& log = test::LogCapture::instance();
  EXPECT_TRUE(log.contains("reconcile round 3/3 failed: http 401 Unauthorized: {}"));
  // Three rounds have two waits between them.
  EXPECT_EQ(log.count("reconcile will retry in"), 2u);
  EXPECT_TRUE(log.contains("sync reconcile failed: http 401 Unauthorized: {}"));
  EXPECT_EQ(store_->cursor_writes.load(), 0);

  feed_ok = true;
  // Not skipped, although a pass has just ended: only a successful one opens the skip window.
  catchup->run_pass();
  EXPECT_EQ(store_->cursor_writes.load(), 1);
  size_t before = server.request_count();
  catchup->trigger();  // within 30 s of a success: nothing
  // `trigger` returns before its pass is over, so poll for up to 60 s (6000 × 10 ms).
  for (int i = 0; i < 6000 && catchup->running(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(catchup->running());  // the triggered pass is over
  catchup->run_pass();
  // The same count shows that a skipped pass sends no request at all, not merely that it writes
  // nothing.
  EXPECT_EQ(server.request_count(), before);
  sign_in("tok2", "other");  // another account is not skipped
  catchup->trigger();
  for (int i = 0; i < 6000 && store_->cursor_writes.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(store_->cursor_writes.load(), 2);
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer tok2");
}

TEST_F(CatchupTest, SignOutOrAccountChangeStopsWriting) {
  for (bool sign_out : {true, false}) {
    // The log is shared by both iterations, and the exact count of rounds below needs it empty.
    test::LogCapture::instance().clear();
    sign_in("tok", "acc");
    LoopbackServer server([&](const HttpRequest& r, Conn& c) {
      if (r.target.rfind("/api/sync/pull", 0) == 0) {
        // The switch happens after the request went out and before its reply, so the pass holds a
        // valid page for an account that is no longer signed in.
        if (sign_out) sign_in(std::nullopt, std::nullopt);
        else sign_in("tok-b", "acc-b");
        c.json(200, R"({"data":{"has_more":false,"next_seq":9,"list":[{"conversation_id":"c","messages":[)"
                    R"({"id":"m","conversation_id":"c","seq":5}]}]}})");
      } else {
        c.json(200, R"({"data":{}})");
      }
    });
    auto catchup = make(server.url("/api"));
    catchup->run_pass();
    EXPECT_TRUE(store_->messages.empty());
    EXPECT_TRUE(store_->synced_until.empty());
    EXPECT_EQ(store_->cursor_writes.load(), 0);
    // One round only: an account change ends the pass without the retries a failed request would
    // get.
    EXPECT_EQ(test::LogCapture::instance().count("reconcile round"), 1u);
    EXPECT_TRUE(test::LogCapture::instance().contains("catch-up stopped: signed-in account changed"));
  }
}

TEST_F(CatchupTest, FeedLongerThanThePageCapAdvancesTheCursor) {
  LoopbackServer server([&](const HttpRequest& r, Conn& c) {
    auto pos = r.target.find("since_seq=");
    if (pos == std::string::npos) {
      c.json(200, R"({"data":{}})");
      return;
    }
    // Skips the 10 characters of `since_seq=`; `stoll` stops at the `&`. Each reply moves one step
    // on and promises more, so this feed has no end of its own.
    int64_t since = std::stoll(r.target.substr(pos + 10));
    c.json(200, R"({"data":{"has_more":true,"next_seq":)" + std::to_string(since + 1) + "}}");
  });
  auto catchup = make(server.url("/api"));
  catchup->run_pass();
  // From 0, twenty rounds of one step each. The progress is saved, so the next pass can go on from
  // 20.
  EXPECT_EQ(store_->cursor["acc"], 20);
  EXPECT_TRUE(test::LogCapture::instance().contains("sync pull hit 20 rounds cap, defer remaining"));
  EXPECT_TRUE(test::LogCapture::instance().contains("sync pull since_seq=19 got=0 dropped=0 has_more=true round=19"));
}

// Dropping the catch-up while its pass is about to succeed waits for the
// pass instead of deadlocking with its final bookkeeping.
TEST_F(CatchupTest, DroppedWhileAPassFinishesJoinsIt) {
  LoopbackServer server([&](const HttpRequest& r, Conn& c) {
    if (r.target.rfind("/api/sync/pull", 0) == 0) c.json(200, R"({"data":{"has_more":false,"next_seq":3}})");
    else c.json(200, R"({"data":{}})");
  });
  // `reached` tells the test that the pass is at its cursor write, `release` lets it go on. A
  // promise can be set only once, so the hook must run once: the feed above is a single page.
  std::promise<void> reached, release;
  auto released = release.get_future().share();
  // Installed before `trigger`, since the pass reads it from its own thread.
  store_->before_cursor = [&] {
    reached.set_value();
    released.wait();
  };
  auto catchup = make(server.url("/api"));
  catchup->trigger();
  ASSERT_EQ(reached.get_future().wait_for(10s), std::future_status::ready);
  // Dropped on another thread because the destructor is expected to block until `release` is set.
  auto dropped = std::async(std::launch::async, [&] { catchup.reset(); });
  // Give the destructor time to stop the pass and start waiting for it.
  EXPECT_EQ(dropped.wait_for(200ms), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(dropped.wait_for(10s), std::future_status::ready) << "the drop deadlocked with the pass";
  // The held write still completes. Reading the map without the lock is fine here, as the pass has
  // been joined.
  EXPECT_EQ(store_->cursor["acc"], 3);
}

TEST(CatchupMapping, ServiceMessageToRow) {
  using J = OrderedJson;
  EXPECT_FALSE(api_message_to_row(J::parse(R"({"conversation_id":"c"})"), "acc", std::nullopt, std::nullopt));
  // A numeric id is refused just like a missing one.
  EXPECT_FALSE(api_message_to_row(J::parse(R"({"id":1,"conversation_id":"c"})"), "acc", std::nullopt, std::nullopt));
  // The rows pin down the edges. `created_at` 999999999999 is taken as seconds and multiplied by
  // 1000, while 1000000000000 is already milliseconds; -5 stays as it is and the fractional 12.5
  // becomes 0. Roles are case-sensitive, so `System` gives 0. A missing or non-string type becomes
  // `text`, but an empty string is kept. An `account_id` in the message wins over the one passed
  // in.
  struct Case {
    const char* json;
    int32_t role;
    const char* kind;
    int64_t created;
    std::optional<std::string> extra;
    const char* account;
  } cases[] = {
      {R"({"message_role":"system","created_at":0})", 2, "text", 0, std::nullopt, "acc"},
      {R"({"message_role":"System","message_type":"","created_at":999999999999})", 0, "", 999999999999000, std::nullopt,
       "acc"},
      {R"({"message_role":"assistant","created_at":1000000000000,"message_info":{"b":1,"a":[2]}})", 1, "text",
       1000000000000, R"({"b":1,"a":[2]})", "acc"},
      {R"({"account_id":"own","created_at":-5,"message_type":3})", 0, "text", -5, std::nullopt, "own"},
      {R"({"created_at":12.5,"seq":"3"})", 0, "text", 0, std::nullopt, "acc"},
  };
  for (const auto& c : cases) {
    J m = J::parse(c.json);
    // Added here because a row needs both ids, which leaves the table to show only the fields
    // under test.
    m["id"] = "m";
    m["conversation_id"] = "c";
    auto row = api_message_to_row(m, "acc", std::string("ag"), std::nullopt);
    ASSERT_TRUE(row) << c.json;
    EXPECT_EQ(row->role, c.role) << c.json;
    EXPECT_EQ(row->kind, c.kind) << c.json;
    EXPECT_EQ(row->created_at, c.created) << c.json;
    EXPECT_EQ(row->extra_json, c.extra) << c.json;
    EXPECT_EQ(row->account_id, c.account) << c.json;
    EXPECT_EQ(row->thread_id, "");
    EXPECT_EQ(row->agent_id, "ag");
    EXPECT_EQ(row->state, 1);
  }
}

}  // namespace
}  // namespace bv::sync
