// Thinking tickers and the shared-agent stream, with scaled timings.
#include <gtest/gtest.h>

#include "core/fake_typing/fake_thinking.h"
#include "share_sse/share_stream.h"
#include "sse/script_server.h"
#include "sse/test_support.h"

namespace bv {
namespace {

using namespace std::chrono_literals;

TEST(MaxSecs, ParsesTheSetting) {
  struct Case {
    std::optional<std::string_view> text;
    uint64_t secs;
  } cases[] = {{std::nullopt, 60}, {"30", 30}, {"+30", 30}, {"0", 60},   {"-5", 60},
               {" 30", 60},        {"30 ", 60}, {"abc", 60}, {"", 60},    {"+", 60},
               {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 60}};
  for (const auto& c : cases) EXPECT_EQ(max_secs_from(c.text), c.secs) << (c.text ? *c.text : "<none>");
}

class TickerTest : public ::testing::Test {
 protected:
  // A tick is 40 ms and a "second" 10 ms.
  std::shared_ptr<FakeThinking> make(uint64_t secs) {
    return std::make_shared<FakeThinking>(sink_, system_clock(), ThinkingTimings{40ms, 10ms}, [secs] { return secs; });
  }
  std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
};

TEST_F(TickerTest, SendsTrimmedFramesUntilTheDeadline) {
  auto t = make(10);  // 100 ms: frames at about 40 and 80 ms
  t->start("  t1 ");
  t->start("   ");
  EXPECT_TRUE(t->tracked("t1"));
  EXPECT_EQ(t->tracked_count(), 1u);
  std::this_thread::sleep_for(250ms);
  auto frames = sink_->payloads("frame");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0],
            "{\"data\":{\"done\":false,\"fake\":true,\"status\":\"thinking\",\"text\":\"\xE6\x80\x9D\xE8\x80\x83\xE4\xB8\xAD...\"},"
            "\"thread_id\":\"t1\",\"type\":\"reply\"}");
  EXPECT_FALSE(t->tracked("t1"));
}

TEST_F(TickerTest, TouchExtendsAndStopEnds) {
  auto t = make(10);
  t->touch("never-started");
  EXPECT_FALSE(t->tracked("never-started"));
  t->start("t1");
  for (int i = 0; i < 10; ++i) {  // 300 ms of touches
    std::this_thread::sleep_for(30ms);
    t->touch(" t1");
  }
  size_t while_touched = sink_->payloads("frame").size();
  EXPECT_GE(while_touched, 5u);  // well past the 100 ms lifetime
  std::this_thread::sleep_for(200ms);
  size_t after = sink_->payloads("frame").size();
  EXPECT_LE(after - while_touched, 3u);
  EXPECT_FALSE(t->tracked("t1"));

  sink_->clear();
  t->start("t2");
  t->stop("t2");
  EXPECT_FALSE(t->tracked("t2"));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(sink_->payloads("frame").empty());
}

TEST_F(TickerTest, RestartReplacesTheTickerAndTheLimitHolds) {
  auto t = make(1000);
  t->start("t1");
  std::this_thread::sleep_for(20ms);
  t->start("t1");  // the first ticker ends at its next wake-up, leaving the new entries
  std::this_thread::sleep_for(210ms);
  EXPECT_TRUE(t->tracked("t1"));
  size_t frames = sink_->payloads("frame").size();
  EXPECT_GE(frames, 4u);
  EXPECT_LE(frames, 6u);  // one ticker, not two

  for (int i = 2; i <= 20; ++i) t->start("t" + std::to_string(i));
  EXPECT_EQ(t->tracked_count(), 20u);
  t->start("t21");
  EXPECT_FALSE(t->tracked("t21"));
  t->start("t5");  // tracked threads can still be restarted
  EXPECT_TRUE(t->tracked("t5"));
  t->stop("t3");
  t->start("t21");
  EXPECT_TRUE(t->tracked("t21"));
}

// ---- shared-agent stream

class ShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LogCapture::instance().clear();
    http_ = http::Client::create().value();
  }
  std::unique_ptr<ShareStreamState> make(const std::string& base) {
    return std::make_unique<ShareStreamState>(sink_, http_, base, ShareTimings{}.scaled(0.02));
  }
  std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
  std::shared_ptr<http::Client> http_;
};

TEST_F(ShareTest, StreamsFramesWithTheTrimmedToken) {
  test::ScriptServer server([](const test::HttpRequest&, test::Conn& c) {
    c.stream_head();
    c.write("data: {\"type\":\r\ndata: \"reply\",\"thread_id\":\"s1\",\"data\":{\"text\":\"he");
    c.sleep(30ms);
    c.write("llo\"}}\n\ndata: bad\n\n: c\n\n");
    c.wait_peer_close();
  });
  auto share = make(server.base());
  EXPECT_EQ(share->start(" \t ").error().message(), "share token empty");
  EXPECT_EQ(share->start("a\x01" "b").error().message(), "share token has control characters");
  EXPECT_EQ(share->generation(), 0u);
  ASSERT_TRUE(share->start("  stok \n"));
  ASSERT_TRUE(sink_->wait_count("share_frame", 1));
  EXPECT_EQ(sink_->payloads("share_frame"),
            (std::vector<std::string>{R"({"type":"reply","thread_id":"s1","data":{"text":"hello"}})"}));
  auto req = server.requests().at(0);
  EXPECT_EQ(req.target, "/api/chat/stream");
  EXPECT_EQ(req.header("authorization"), "Bearer stok");
  EXPECT_EQ(req.header("accept"), "text/event-stream");
}

TEST_F(ShareTest, ReplacedOrStoppedStreamsEmitNothingMore) {
  std::atomic<int> closed{0};
  test::ScriptServer server([&](const test::HttpRequest& r, test::Conn& c) {
    c.stream_head();
    std::string who = r.header("authorization").substr(7);
    while (c.write("data: {\"id\":\"" + who + "\"}\n\n")) {
      if (!c.sleep(10ms)) break;
    }
    closed++;
  });
  auto share = make(server.base());
  ASSERT_TRUE(share->start("one"));
  ASSERT_TRUE(sink_->wait_count("share_frame", 2));
  ASSERT_TRUE(share->start("two"));
  EXPECT_EQ(share->generation(), 2u);
  sink_->wait([](const auto& es) { return es.back().payload == R"({"id":"two"})"; });
  auto frames = sink_->payloads("share_frame");
  size_t first_two = std::find(frames.begin(), frames.end(), R"({"id":"two"})") - frames.begin();
  for (size_t i = first_two; i < frames.size(); ++i) EXPECT_EQ(frames[i], R"({"id":"two"})");
  share->stop();
  EXPECT_EQ(share->token(), std::nullopt);
  size_t at_stop = sink_->payloads("share_frame").size();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sink_->payloads("share_frame").size(), at_stop);
  EXPECT_EQ(closed.load(), 2);  // both connections were closed by the client
}

TEST_F(ShareTest, BacksOffDoublingAndEndsOnRefusal) {
  std::atomic<int> n{0};
  std::mutex mu;
  std::vector<int64_t> at;
  test::ScriptServer server([&](const test::HttpRequest&, test::Conn& c) {
    {
      std::lock_guard<std::mutex> l(mu);
      at.push_back(system_clock()->now_ms());
    }
    int i = n++;
    if (i == 3) {  // one good answer in between resets the delay
      c.stream_head();
      return;
    }
    if (i == 6) {
      c.json(401, "{}");
      return;
    }
    c.json(500, "{}");
  });
  auto share = make(server.base());
  ASSERT_TRUE(share->start("tok"));
  ASSERT_TRUE(server.wait_requests(7, 5000ms));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.request_count(), 7u);  // the 401 ended the task for good
  // Gaps (ms, scaled by 0.02): 20, 40, 80 after the 500s; after the good
  // answer's end 20, then 40 and 80 again.
  std::lock_guard<std::mutex> l(mu);
  const int64_t want[] = {20, 40, 80, 20, 40, 80};
  for (int i = 0; i < 6; ++i) {
    EXPECT_GE(at[i + 1] - at[i], want[i] - 2) << i;
    EXPECT_LT(at[i + 1] - at[i], want[i] + 60) << i;
  }
  EXPECT_TRUE(test::LogCapture::instance().contains("share sse http 500"));
  EXPECT_TRUE(test::LogCapture::instance().contains("share sse http 401"));
}

}  // namespace
}  // namespace bv
