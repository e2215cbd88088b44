// The shared-agent stream against a loopback server, with a hand-moved clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "common/hand_clock.h"
#include "common/loopback_server.h"
#include "common/wait.h"
#include "core/http/http_client.h"
#include "share_sse/share_stream.h"
#include "sse/test_support.h"

namespace bv {
namespace {

using testing::wait_until;

using namespace std::chrono_literals;
using share_sse::ShareStreamState;
using share_sse::ShareTimings;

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
    test::send_line_end_stream_in_pieces(
        stream, [&](const std::string& p) { c.send(p); }, [&] { c.sleep(20ms); });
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
