// Thinking tickers and the shared-agent stream, with scaled timings.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "common/hand_clock.h"
#include "common/loopback_server.h"
#include "common/wait.h"
#include "core/fake_typing/fake_thinking.h"
#include "share_sse/share_stream.h"
#include "sse/test_support.h"

namespace bv {
namespace {

using testing::wait_until;

using namespace std::chrono_literals;
using fake_typing::FakeThinking;
using fake_typing::max_secs_from;
using fake_typing::ThinkingTimings;
using share_sse::ShareStreamState;
using share_sse::ShareTimings;

TEST(MaxSecs, ParsesTheSetting) {
  struct Case {
    std::optional<std::string_view> text;
    uint64_t secs;
  } cases[] = {{std::nullopt, 60},
               {"30", 30},
               {"+30", 30},
               {"0", 60},
               {"-5", 60},
               {" 30", 60},
               {"30 ", 60},
               {"abc", 60},
               {"", 60},
               {"+", 60},
               {"18446744073709551615", 18446744073709551615ull},
               {"18446744073709551616", 60},
               {"3\xff", 60}};  // not UTF-8: as if unset
  for (const auto& c : cases) EXPECT_EQ(max_secs_from(c.text), c.secs) << (c.text ? *c.text : "<none>");
}

// Ticks and deadlines are read from a clock the test moves by hand: a tick
// passes only when the test lets it, after seeing the tickers wait for it.
class TickerTest : public ::testing::Test {
 protected:
  void SetUp() override { test::LogCapture::instance().clear(); }
  // A "second" is 1000 ms of the hand clock; a ticker lives 60 of them.
  std::shared_ptr<FakeThinking> make(Millis tick = 10ms) {
    tick_ = tick;
    return std::make_shared<FakeThinking>(sink_, clock_, ThinkingTimings{tick, 1000ms}, [] { return uint64_t{60}; });
  }
  // Waits until `tickers` more tick waits have begun (one per running
  // ticker), then moves the clock one tick on.
  bool step(size_t tickers = 1) {
    if (!parked(tickers)) return false;
    clock_->advance(tick_);
    return true;
  }
  bool parked(size_t tickers = 1) {
    seen_ += tickers;
    return clock_->wait_notice(seen_).has_value();
  }
  size_t frames() const { return sink_->payloads("frame").size(); }
  static bool ended(const std::string& id) {
    return test::LogCapture::instance().contains("fake thinking stopped thread_id=" + id);
  }
  std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
  std::shared_ptr<testing::HandClock> clock_ = std::make_shared<testing::HandClock>();
  Millis tick_{10};
  size_t seen_ = 0;
};

TEST_F(TickerTest, SendsTrimmedFramesUntilTheDeadline) {
  const int64_t t0 = clock_->now_ms();
  auto t = make();
  t->start("  t1 ");
  t->start("   ");
  EXPECT_TRUE(t->tracked("t1"));
  EXPECT_EQ(t->tracked_count(), 1u);
  // The first frame comes one tick after the start, not at it.
  ASSERT_TRUE(parked());
  EXPECT_EQ(frames(), 0u);
  clock_->advance(tick_);
  ASSERT_TRUE(sink_->wait_count("frame", 1));
  ASSERT_TRUE(step());
  ASSERT_TRUE(sink_->wait_count("frame", 2));
  EXPECT_EQ(sink_->payloads("frame")[0],
            "{\"data\":{\"done\":false,\"fake\":true,\"status\":\"thinking\",\"text\":"
            "\"\xE6\x80\x9D\xE8\x80\x83\xE4\xB8\xAD...\"},"
            "\"thread_id\":\"t1\",\"type\":\"reply\"}");
  ASSERT_TRUE(parked());
  clock_->advance_to(t0 + 59'999);  // just before the deadline: still ticking
  ASSERT_TRUE(sink_->wait_count("frame", 3));
  EXPECT_TRUE(t->tracked("t1"));
  ASSERT_TRUE(parked());
  clock_->advance_to(t0 + 60'000);  // the deadline: the ticker ends at its next wake-up
  clock_->advance(tick_);
  ASSERT_TRUE(wait_until([&] { return ended("t1"); }));
  EXPECT_FALSE(t->tracked("t1"));
  EXPECT_EQ(frames(), 3u);
}

TEST_F(TickerTest, TouchExtendsAndStopEnds) {
  const int64_t t0 = clock_->now_ms();
  auto t = make();
  t->touch("never-started");
  EXPECT_FALSE(t->tracked("never-started"));
  t->start("t1");
  ASSERT_TRUE(parked());
  clock_->advance_to(t0 + 50'000);
  t->touch(" t1");  // deadline now t0 + 110 s
  ASSERT_TRUE(sink_->wait_count("frame", 1));
  ASSERT_TRUE(parked());
  clock_->advance_to(t0 + 70'000);  // past the first deadline
  ASSERT_TRUE(sink_->wait_count("frame", 2));
  ASSERT_TRUE(step());
  ASSERT_TRUE(sink_->wait_count("frame", 3));
  EXPECT_TRUE(t->tracked("t1"));
  EXPECT_FALSE(ended("t1"));
  ASSERT_TRUE(parked());
  clock_->advance_to(t0 + 110'000);
  ASSERT_TRUE(wait_until([&] { return ended("t1"); }));
  EXPECT_FALSE(t->tracked("t1"));

  // Stopped while it sleeps: no frame at its wake-up.
  sink_->clear();
  auto slow = make(100ms);
  slow->start("t2");
  ASSERT_TRUE(parked());
  slow->stop("t2");
  EXPECT_FALSE(slow->tracked("t2"));
  clock_->advance(tick_);
  ASSERT_TRUE(wait_until([&] { return ended("t2"); }));
  EXPECT_EQ(frames(), 0u);
}

TEST_F(TickerTest, RestartReplacesTheTickerAndTheLimitHolds) {
  auto t = make();
  t->start("t1");
  ASSERT_TRUE(step());
  ASSERT_TRUE(sink_->wait_count("frame", 1));
  t->start("t1");  // the first ticker ends at its next wake-up, leaving the new entries
  ASSERT_TRUE(step(2));
  ASSERT_TRUE(wait_until([&] { return ended("t1"); }));
  EXPECT_EQ(test::LogCapture::instance().count("fake thinking stopped thread_id=t1"), 1u);
  EXPECT_EQ(test::LogCapture::instance().messages("brivane_windows::core::fake_typing").size(), 1u);
  EXPECT_TRUE(t->tracked("t1"));
  ASSERT_TRUE(sink_->wait_count("frame", 2));  // the new ticker runs on
  ASSERT_TRUE(step());
  ASSERT_TRUE(sink_->wait_count("frame", 3));
  EXPECT_EQ(frames(), 3u);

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
  // The product's timings against a hand-moved clock, re-read every 5 ms.
  std::unique_ptr<ShareStreamState> make(const std::string& base) {
    ShareTimings t;
    t.chunk_wait = 5ms;
    return std::make_unique<ShareStreamState>(sink_, http_, base, t, clock_);
  }
  std::shared_ptr<testing::HandClock> clock_ = std::make_shared<testing::HandClock>();
  std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
  std::shared_ptr<http::Client> http_;
};

TEST_F(ShareTest, StreamsFramesWithTheTrimmedToken) {
  testing::LoopbackServer server([](const testing::HttpRequest&, testing::Conn& c) {
    c.stream_head();
    c.send("data: {\"type\":\r\ndata: \"reply\",\"thread_id\":\"s1\",\"data\":{\"text\":\"he");
    c.sleep(30ms);
    c.send("llo\"}}\n\ndata: bad\n\n: c\n\n");
    c.wait_peer_close();
  });
  auto share = make(server.url("/api"));
  EXPECT_EQ(share->start(" \t ").error().message(), "share token empty");
  EXPECT_EQ(share
                ->start("a\x01"
                        "b")
                .error()
                .message(),
            "share token has control characters");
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

TEST_F(ShareTest, ReadsEveryLineEndFormAfterAByteOrderMark) {
  const auto stream = test::line_end_stream(true);
  testing::LoopbackServer server([&](const testing::HttpRequest&, testing::Conn& c) {
    c.stream_head();
    const size_t third = (stream.bytes.size() - 2) / 3;
    for (const auto& piece : {stream.bytes.substr(0, 2), stream.bytes.substr(2, third),
                              stream.bytes.substr(2 + third, third), stream.bytes.substr(2 + 2 * third)}) {
      c.send(piece);
      c.sleep(20ms);
    }
    c.wait_peer_close();
  });
  auto share = make(server.url("/api"));
  ASSERT_TRUE(share->start("stok"));
  ASSERT_TRUE(sink_->wait_count("share_frame", stream.payloads.size()));
  EXPECT_EQ(sink_->payloads("share_frame"), stream.payloads);
}

TEST_F(ShareTest, ReplacedOrStoppedStreamsEmitNothingMore) {
  std::atomic<int> closed{0};
  testing::LoopbackServer server([&](const testing::HttpRequest& r, testing::Conn& c) {
    c.stream_head();
    std::string who = r.header("authorization").substr(7);
    while (c.send("data: {\"id\":\"" + who + "\"}\n\n")) {
      if (!c.sleep(10ms)) break;
    }
    closed++;
  });
  auto share = make(server.url("/api"));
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
  const size_t at_stop = sink_->payloads("share_frame").size();
  share.reset();  // joins its tasks: whatever they would still emit is out now
  EXPECT_EQ(sink_->payloads("share_frame").size(), at_stop);
  // Both connections were closed by the client; the server sees it at its next write.
  EXPECT_TRUE(wait_until([&] { return closed.load() == 2; }));
}

TEST_F(ShareTest, BacksOffDoublingAndEndsOnRefusal) {
  std::atomic<int> n{0};
  testing::LoopbackServer server([&](const testing::HttpRequest&, testing::Conn& c) {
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
  auto share = make(server.url("/api"));
  ASSERT_TRUE(share->start("tok"));
  // Back-offs of 1, 2 and 4 s after the 500s; after the good answer's end
  // 1 s, then 2 and 4 s again. Each ends only when the clock reaches it.
  const Millis want[] = {1000ms, 2000ms, 4000ms, 1000ms, 2000ms, 4000ms};
  for (size_t i = 0; i < 6; ++i) {
    auto ahead = clock_->wait_notice(i + 1);
    ASSERT_TRUE(ahead) << i;
    EXPECT_EQ(*ahead, want[i]) << i;
    EXPECT_EQ(server.request_count(), i + 1);
    clock_->advance(*ahead);
  }
  ASSERT_TRUE(server.wait_requests(7));
  ASSERT_TRUE(wait_until([] { return test::LogCapture::instance().contains("share sse http 401"); }));
  // The 401 ended the task for good: no further wait began by the time it
  // was joined.
  share.reset();
  EXPECT_EQ(clock_->waits(), 6u);
  EXPECT_EQ(server.request_count(), 7u);
  EXPECT_TRUE(test::LogCapture::instance().contains("share sse http 500"));
}

}  // namespace
}  // namespace bv
