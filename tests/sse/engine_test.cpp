// The stream engine against a scripted HTTP server on loopback. The engine
// takes its deadlines from a hand-moved clock: time passes only when a test
// moves it, so back-offs, the watchdog and the header limit happen exactly
// when the test says, however slow the machine.
#include <gtest/gtest.h>

#include <future>

#include "common/hand_clock.h"
#include "common/loopback_server.h"
#include "core/fake_typing/fake_thinking.h"
#include "core/json/json.h"
#include "core/sse/stream_engine.h"
#include "sse/test_support.h"

namespace bv {
namespace {

using namespace std::chrono_literals;
using fake_typing::FakeThinking;
using fake_typing::ThinkingTimings;
using sse::CoreEvent;
using sse::FrameNotifier;
using sse::SseClearToken;
using sse::SseFrame;
using sse::SseSetToken;
using sse::StreamEngine;
using sse::StreamEngineDeps;
using sse::StreamState;
using sse::SyncNoticeItem;
using testing::Conn;
using testing::HttpRequest;
using testing::LoopbackServer;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LogCapture::instance().clear();
    http_ = http::Client::create().value();
  }

  std::shared_ptr<StreamEngine> make_engine(const std::string& base, sse::StreamTimings timings,
                                            std::shared_ptr<FakeThinking> thinking = nullptr) {
    StreamEngineDeps deps;
    deps.events = sink_;
    deps.http = http_;
    deps.notifier = notifier_;
    deps.tickers = std::move(thinking);
    deps.api_base = base;
    deps.timings = timings;
    deps.clock = clock_;
    auto engine = std::make_shared<StreamEngine>(std::move(deps));
    engine->start();
    return engine;
  }
  // The product's timings, read against the hand clock; the engine re-reads
  // the clock every 5 ms of real time. The probe task stays out of the way
  // unless a test wants it.
  static sse::StreamTimings fast() {
    sse::StreamTimings t;
    t.max_wait_slice = 5ms;
    t.probe_interval = 24h;
    return t;
  }
  // The payload of the n-th (1-based) back-off state, once it is reported.
  Json backoff(size_t n) {
    EXPECT_TRUE(wait_state("backoff", n));
    size_t seen = 0;
    for (const auto& p : states()) {
      auto j = Json::parse(p);
      if (j["state"] == "backoff" && ++seen == n) return j;
    }
    return Json::object();
  }

  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& p : sink_->payloads("stream_state")) out.push_back(p);
    return out;
  }
  std::string last_state() const {
    const auto all = states();
    return all.empty() ? std::string() : Json::parse(all.back())["state"].get<std::string>();
  }
  size_t count_state(const std::string& name) const {
    size_t n = 0;
    for (const auto& p : states()) n += Json::parse(p)["state"] == name;
    return n;
  }
  bool wait_state(const std::string& name, size_t n = 1, std::chrono::milliseconds limit = 30000ms) {
    return sink_->wait(
        [&](const std::vector<test::Emitted>& es) {
          size_t c = 0;
          for (const auto& e : es) c += e.event == "stream_state" && Json::parse(e.payload)["state"] == name;
          return c >= n;
        },
        limit);
  }

  // The engine's loop and its probe task have both read the clock's present
  // and gone back to sleep: whatever it makes due has happened.
  bool parked() const { return clock_->wait_parked(2); }

  std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
  std::shared_ptr<test::RecordingNotifier> notifier_ = std::make_shared<test::RecordingNotifier>();
  std::shared_ptr<http::Client> http_;
  std::shared_ptr<testing::HandClock> clock_ = std::make_shared<testing::HandClock>();
};

TEST_F(EngineTest, ConnectsAndForwardsFramesAcrossChunks) {
  LoopbackServer server([](const HttpRequest&, Conn& c) {
    c.stream_head();
    const std::string think = "\xE6\x80\x9D\xE8\x80\x83";  // two three-byte characters
    for (std::string piece :
         {std::string(": comment\r\n\r\ndata: {\"type\":\"a\"}\r\n\n"), std::string("data: not json\n\n"),
          std::string("event: x\ndata: {\"type\":\"") + think.substr(0, 4), think.substr(4) + "\"}\n",
          std::string("\n")}) {
      c.send(piece);
      c.sleep(30ms);
    }
    c.wait_peer_close();
  });
  std::vector<std::string> channel1, channel2;
  std::mutex ch_mu;
  auto engine = make_engine(server.url("/api"), fast());
  engine->set_event_channel([&](const CoreEvent& e) {
    std::lock_guard<std::mutex> l(ch_mu);
    channel1.push_back(e.to_json_text());
  });
  ASSERT_TRUE(engine->send(SseSetToken{"tok"}));
  ASSERT_TRUE(sink_->wait_count("frame", 1));
  // The channel gets the frame after the page event: wait for it before replacing the channel.
  for (int i = 0; i < 30000; ++i) {
    {
      std::lock_guard<std::mutex> l(ch_mu);
      if (!channel1.empty() && channel1.back().find("\"Frame\"") != std::string::npos) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  engine->set_event_channel([&](const CoreEvent& e) {
    std::lock_guard<std::mutex> l(ch_mu);
    channel2.push_back(e.to_json_text());
  });
  ASSERT_TRUE(sink_->wait_count("frame", 2));

  EXPECT_EQ(sink_->payloads("frame"),
            (std::vector<std::string>{R"({"type":"a"})", "{\"type\":\"\xE6\x80\x9D\xE8\x80\x83\"}"}));
  EXPECT_EQ(states(), (std::vector<std::string>{R"({"state":"connecting"})", R"({"state":"connecting"})",
                                                sink_->payloads("stream_state")[2]}));
  EXPECT_EQ(count_state("live"), 1u);
  for (int i = 0; i < 30000; ++i) {
    {
      std::lock_guard<std::mutex> l(notifier_->mu);
      if (notifier_->live.size() >= 2) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  {
    std::lock_guard<std::mutex> l(notifier_->mu);
    EXPECT_EQ(notifier_->live.size(), 2u);
  }
  {
    std::lock_guard<std::mutex> l(ch_mu);
    EXPECT_EQ(channel1.front(), R"({"kind":"StreamState","payload":{"state":"connecting"}})");
    EXPECT_EQ(channel1.back(), R"({"kind":"Frame","payload":{"type":"a"}})");
    EXPECT_EQ(channel2,
              (std::vector<std::string>{"{\"kind\":\"Frame\",\"payload\":{\"type\":\"\xE6\x80\x9D\xE8\x80\x83\"}}"}));
  }
  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/api/chat/stream");
  EXPECT_EQ(req.header("accept"), "text/event-stream");
  EXPECT_EQ(req.header("authorization"), "Bearer tok");
  EXPECT_EQ(req.header("last-event-id"), "");
  EXPECT_TRUE(test::LogCapture::instance().contains("sse connect account=unknown attempt=0"));
  // The engine logs under its module's path, which BV_LOG directives match.
  const auto engine_lines = test::LogCapture::instance().messages("brivane_windows::core::sse");
  EXPECT_NE(std::find(engine_lines.begin(), engine_lines.end(), "sse connect account=unknown attempt=0"),
            engine_lines.end());
  EXPECT_EQ(engine->account(), std::nullopt);
  EXPECT_EQ(engine->current_status().state, "live");
}

TEST_F(EngineTest, ReadsEveryLineEndFormAfterAByteOrderMark) {
  const auto stream = test::line_end_stream(true);
  LoopbackServer server([&](const HttpRequest&, Conn& c) {
    c.stream_head();
    test::send_line_end_stream_in_pieces(
        stream, [&](const std::string& p) { c.send(p); }, [&] { c.sleep(20ms); });
    c.wait_peer_close();
  });
  auto engine = make_engine(server.url("/api"), fast());
  ASSERT_TRUE(engine->send(SseSetToken{"tok"}));
  ASSERT_TRUE(sink_->wait_count("frame", stream.payloads.size()));
  EXPECT_EQ(sink_->payloads("frame"), stream.payloads);
}

// Blocks reach the reader as received: a character cut between two reads
// stays whole, and bytes that are not UTF-8 come out as U+FFFD in the data
// and change nothing outside it.
TEST_F(EngineTest, BytesThatAreNotUtf8AreRepairedAsReceived) {
  const std::string pieces[] = {
      "data: {\"type\":\"a\xE4\xBD",
      "\xA0"
      "b\"}\n\n",
      "data: {\"type\":\"bad \xFF\xE6\x80 end\"}\n\n",
      "id: \xFF\n: \xC0\ndata: {\"type\":\"ok\"}\n\n",
  };
  LoopbackServer server([&](const HttpRequest&, Conn& c) {
    c.stream_head();
    for (const auto& piece : pieces) {
      c.send(piece);
      c.sleep(20ms);
    }
    c.wait_peer_close();
  });
  auto engine = make_engine(server.url("/api"), fast());
  ASSERT_TRUE(engine->send(SseSetToken{"tok"}));
  ASSERT_TRUE(sink_->wait_count("frame", 3));
  EXPECT_EQ(sink_->payloads("frame"),
            (std::vector<std::string>{"{\"type\":\"a\xE4\xBD\xA0"
                                      "b\"}",
                                      "{\"type\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\"}", "{\"type\":\"ok\"}"}));
}

TEST_F(EngineTest, FanOutOrderTickerFrameNotifierChannel) {
  std::mutex mu;
  std::vector<std::string> order;
  auto thinking =
      std::make_shared<FakeThinking>(nullptr, system_clock(), ThinkingTimings{10s, 1s}, [] { return uint64_t{60}; });
  struct Sink : EventSink {
    std::mutex* mu;
    std::vector<std::string>* order;
    FakeThinking* thinking;
    void emit(std::string_view event, std::string) override {
      if (event != "frame") return;
      std::lock_guard<std::mutex> l(*mu);
      order->push_back(std::string("frame tracked=") + (thinking->tracked("t1") ? "1" : "0"));
    }
  };
  struct Notifier : FrameNotifier {
    std::mutex* mu;
    std::vector<std::string>* order;
    void on_live_frame(const sse::LiveFrame&) override {
      std::lock_guard<std::mutex> l(*mu);
      order->push_back("notify");
    }
    void on_sync_batch(const std::vector<SyncNoticeItem>&) override {}
  };
  auto sink = std::make_shared<Sink>();
  sink->mu = &mu;
  sink->order = &order;
  sink->thinking = thinking.get();
  auto notifier = std::make_shared<Notifier>();
  notifier->mu = &mu;
  notifier->order = &order;

  StreamEngineDeps deps;
  deps.events = sink;
  deps.http = http_;
  deps.notifier = notifier;
  deps.tickers = thinking;
  deps.api_base = "http://127.0.0.1:9/api";
  deps.timings = fast();
  StreamEngine engine(std::move(deps));
  engine.set_event_channel([&](const CoreEvent& e) {
    if (e.kind != CoreEvent::Kind::Frame) return;
    std::lock_guard<std::mutex> l(mu);
    order.push_back("channel");
  });
  thinking->start(" t1 ");
  engine.dispatch_event_block(R"(data: {"type":"reply","thread_id":" t1 ","data":{"done":"true"}})");
  engine.dispatch_event_block(R"(data: {"type":"reply","thread_id":"t1","data":{"done":true}})");
  EXPECT_EQ(order,
            (std::vector<std::string>{"frame tracked=1", "notify", "channel", "frame tracked=0", "notify", "channel"}));
}

TEST_F(EngineTest, ServerErrorsBackOffWithGrowingAttempts) {
  LoopbackServer server([](const HttpRequest&, Conn& c) { c.json(500, R"({"code":"err"})"); });
  auto engine = make_engine(server.url("/api"), fast());
  ASSERT_TRUE(engine->send(SseSetToken{"tok"}));
  const uint32_t want[] = {1, 2, 3, 4, 5, 5};
  const int64_t base[] = {1000, 2000, 4000, 8000, 15000, 15000};
  for (size_t i = 0; i < 6; ++i) {
    auto b = backoff(i + 1);
    EXPECT_EQ(b["attempt"], want[i]);
    // The clock stood still since the state was set: this is the delay itself.
    const int64_t delay = b["next_at"].get<int64_t>() - clock_->now_ms();
    EXPECT_GE(delay, base[i] * 8 / 10) << i;
    EXPECT_LE(delay, base[i] * 12 / 10) << i;
    // Nothing happens before the delay is over.
    EXPECT_EQ(server.request_count(), i + 1);
    clock_->advance_to(b["next_at"].get<int64_t>());
  }
  ASSERT_TRUE(server.wait_requests(7));
  ASSERT_TRUE(engine->send(SseClearToken{}));
  ASSERT_TRUE(wait_state("idle"));
  EXPECT_GE(test::LogCapture::instance().count("sse http 500"), 6u);
  // Every attempt after the first is preceded by a bare TCP probe.
  EXPECT_GE(server.accepts(), static_cast<int>(2 * server.request_count()) - 2);
}

TEST_F(EngineTest, RefusedTokenWaitsForACommand) {
  for (int status : {401, 403}) {
    sink_->clear();
    LoopbackServer server([status](const HttpRequest&, Conn& c) { c.json(status, "{}"); });
    auto engine = make_engine(server.url("/api"), fast());
    ASSERT_TRUE(engine->send(SseSetToken{"a"}));
    ASSERT_TRUE(wait_state("auth_failed"));
    ASSERT_TRUE(parked());
    EXPECT_EQ(last_state(), "auth_failed");
    EXPECT_EQ(server.request_count(), 1u);
    ASSERT_TRUE(engine->send(SseSetToken{"b"}));
    ASSERT_TRUE(server.wait_requests(2, 2000ms));
    EXPECT_EQ(server.requests()[1].header("authorization"), "Bearer b");
    EXPECT_EQ(count_state("backoff"), 0u);
  }
  EXPECT_TRUE(test::LogCapture::instance().contains("sse auth failed, waiting token refresh"));
}

TEST_F(EngineTest, WatchdogGivesUpASilentConnection) {
  std::atomic<int> closed_by_client{0};
  LoopbackServer server([&](const HttpRequest&, Conn& c) {
    c.stream_head();
    if (c.wait_peer_close()) closed_by_client++;
  });
  auto engine = make_engine(server.url("/api"), fast());
  ASSERT_TRUE(engine->send(SseSetToken{"tok"}));
  ASSERT_TRUE(wait_state("live"));
  // Silent for exactly 45 s: kept.
  clock_->advance(45s);
  ASSERT_TRUE(parked());
  EXPECT_EQ(last_state(), "live");
  EXPECT_EQ(count_state("live"), 1u);
  EXPECT_EQ(server.request_count(), 1u);
  // Silent for more than 45 s at the next 15 s tick: given up, and the
  // engine connects again without a back-off.
  clock_->advance(15s);
  ASSERT_TRUE(server.wait_requests(2));
  ASSERT_TRUE(wait_state("live", 2));
  EXPECT_TRUE(test::LogCapture::instance().contains("sse idle 45s, reconnecting"));
  EXPECT_EQ(count_state("backoff"), 0u);
  engine.reset();
  // The server sees the first connection closed by the client.
  for (int i = 0; i < 6000 && closed_by_client.load() < 1; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GE(closed_by_client.load(), 1);
}

TEST_F(EngineTest, FailedProbeKeepsTheAttemptNumber) {
  int port;
  {
    LoopbackServer probe_only([](const HttpRequest&, Conn&) {});
    port = probe_only.port();
  }
  auto engine = make_engine("http://127.0.0.1:" + std::to_string(port) + "/api", fast());
  ASSERT_TRUE(engine->send(SseSetToken{"tok"}));
  for (size_t n = 1; n <= 4; ++n) {
    auto b = backoff(n);
    EXPECT_EQ(b["attempt"], 1u) << n;
    clock_->advance_to(b["next_at"].get<int64_t>());
  }
  ASSERT_TRUE(wait_state("backoff", 5));
  EXPECT_EQ(test::LogCapture::instance().count("sse connect error"), 1u);
}

TEST_F(EngineTest, ProbeTaskReconnectsWhenThePortReopens) {
  LoopbackServer server([](const HttpRequest&, Conn& c) {
    c.stream_head();
    c.send("data: {\"type\":\"hello\"}\n\n");
    c.wait_peer_close();
  });
  server.close_listener();
  auto t = fast();
  t.backoff_base = {24h, 24h, 24h, 24h};  // only the probe task can end the wait
  t.probe_interval = 30s;
  auto engine = make_engine(server.url("/api"), t);
  ASSERT_TRUE(engine->send(SseSetToken{"tok"}));
  ASSERT_TRUE(wait_state("backoff"));
  ASSERT_TRUE(clock_->wait_notice(1));
  clock_->advance(30s);                 // a probe against the closed port fails
  ASSERT_TRUE(clock_->wait_notice(2));  // and the probe task waits again
  ASSERT_TRUE(parked());
  EXPECT_EQ(count_state("connecting"), 2u);
  server.reopen();
  clock_->advance(30s);  // the next one reaches the host
  ASSERT_TRUE(sink_->wait_count("frame", 1));
  EXPECT_TRUE(test::LogCapture::instance().contains("sse probe ok while backoff, force reconnect"));
  EXPECT_TRUE(test::LogCapture::instance().contains("sse connect account=unknown attempt=0"));
}

TEST_F(EngineTest, ClearTokenDuringBackoffGoesIdleAtOnce) {
  LoopbackServer server([](const HttpRequest&, Conn& c) { c.json(503, "{}"); });
  auto engine = make_engine(server.url("/api"), fast());
  ASSERT_TRUE(engine->send(SseSetToken{"tok"}));
  ASSERT_TRUE(wait_state("backoff"));
  ASSERT_TRUE(engine->send(SseClearToken{}));  // long before the back-off ends on the hand clock
  ASSERT_TRUE(wait_state("idle"));
  clock_->advance(24h);  // far past the back-off it left
  ASSERT_TRUE(parked());
  EXPECT_EQ(last_state(), "idle");
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(engine->token(), std::nullopt);
}

TEST_F(EngineTest, NewTokenWhileLiveClosesTheConnectionAtOnce) {
  std::atomic<int64_t> closed_at{0};
  LoopbackServer server([&](const HttpRequest& r, Conn& c) {
    c.stream_head();
    if (r.header("authorization") == "Bearer a" && c.wait_peer_close()) closed_at = 1;
    else c.wait_peer_close();
  });
  auto engine = make_engine(server.url("/api"), fast());
  ASSERT_TRUE(engine->send(SseSetToken{"a"}));
  ASSERT_TRUE(wait_state("live"));
  // payload: {"sub":"acc-9"}
  ASSERT_TRUE(engine->send(SseSetToken{"h.eyJzdWIiOiJhY2MtOSJ9.s"}));
  ASSERT_TRUE(wait_state("live", 2));
  ASSERT_TRUE(server.wait_requests(2));
  EXPECT_EQ(server.requests()[1].header("authorization"), "Bearer h.eyJzdWIiOiJhY2MtOSJ9.s");
  // The clock never moved: only the new token can have closed the first connection.
  for (int i = 0; i < 6000 && !closed_at; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GT(closed_at.load(), 0);
  EXPECT_EQ(engine->account(), "acc-9");
  // connecting (command), connecting (turn), live, connecting (turn), live
  std::vector<std::string> names;
  for (const auto& p : states()) names.push_back(Json::parse(p)["state"]);
  EXPECT_EQ(names, (std::vector<std::string>{"connecting", "connecting", "live", "connecting", "live"}));
  EXPECT_TRUE(test::LogCapture::instance().contains("sse connect account=acc-9 attempt=0"));
}

TEST_F(EngineTest, ResponseHeadersTimeOut) {
  LoopbackServer server([](const HttpRequest&, Conn& c) { c.wait_peer_close(); });
  auto engine = make_engine(server.url("/api"), fast());
  ASSERT_TRUE(engine->send(SseSetToken{"tok"}));
  ASSERT_TRUE(server.wait_requests(1));
  clock_->advance(29999ms);
  ASSERT_TRUE(parked());
  EXPECT_EQ(count_state("backoff"), 0u);
  clock_->advance(1ms);
  ASSERT_TRUE(wait_state("backoff"));
  EXPECT_TRUE(test::LogCapture::instance().contains("sse connect error: timeout waiting for response headers"));
}

TEST_F(EngineTest, LongConnectionResetsTheAttemptNumber) {
  std::atomic<int> n{0};
  std::promise<void> later;
  auto go_on = later.get_future().share();
  LoopbackServer server([&](const HttpRequest&, Conn& c) {
    if (n++ == 0) {
      c.json(500, "{}");
      return;
    }
    c.stream_head();
    c.send("data: {\"type\":\"ping\"}\n\n");
    go_on.wait();  // the test moves the clock 30 s on
    c.send("data: {\"type\":\"ping\"}\n\n");
  });
  auto engine = make_engine(server.url("/api"), fast());
  ASSERT_TRUE(engine->send(SseSetToken{"tok"}));
  auto first = backoff(1);
  EXPECT_EQ(first["attempt"], 1u);
  clock_->advance_to(first["next_at"].get<int64_t>());
  ASSERT_TRUE(sink_->wait_count("frame", 1));
  clock_->advance(30s);
  later.set_value();
  // Data 30 s after going live proved the connection good: its end starts
  // again at attempt 1 instead of 2.
  EXPECT_EQ(backoff(2)["attempt"], 1u);
  EXPECT_TRUE(test::LogCapture::instance().contains("sse eof"));
}

TEST_F(EngineTest, RefusesTokensThatCannotBeSent) {
  auto engine = make_engine("http://127.0.0.1:9/api", fast());
  EXPECT_FALSE(engine->send(SseSetToken{"a\r\nX-Evil: 1"}));
  EXPECT_TRUE(engine->send(SseSetToken{" spaced "}));
}

}  // namespace
}  // namespace bv
