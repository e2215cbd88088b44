// Thinking tickers, with a hand-moved clock.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "common/hand_clock.h"
#include "common/wait.h"
#include "core/fake_typing/fake_thinking.h"
#include "sse/test_support.h"

namespace bv {
namespace {

using testing::wait_until;

using namespace std::chrono_literals;
using fake_typing::FakeThinking;
using fake_typing::max_secs_from;
using fake_typing::ThinkingTimings;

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

}  // namespace
}  // namespace bv
