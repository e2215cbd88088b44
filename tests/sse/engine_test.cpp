// The stream engine against a scripted HTTP server on loopback, with every
// timing scaled down a hundredfold.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/fake_typing/fake_thinking.h"
#include "core/sse/stream_engine.h"
#include "sse/script_server.h"
#include "sse/test_support.h"

namespace bv {
namespace {

using namespace std::chrono_literals;
using test::Conn;
using test::HttpRequest;
using test::ScriptServer;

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
    auto engine = std::make_shared<StreamEngine>(std::move(deps));
    engine->start();
    return engine;
  }
  static sse::StreamTimings fast() { return sse::StreamTimings{}.scaled(0.01); }

  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& p : sink_->payloads("stream_state")) out.push_back(p);
    return out;
  }
  size_t count_state(const std::string& name) const {
    size_t n = 0;
    for (const auto& p : states()) n += nlohmann::json::parse(p)["state"] == name;
    return n;
  }
  bool wait_state(const std::string& name, size_t n = 1, std::chrono::milliseconds limit = 5000ms) {
    return sink_->wait(
        [&](const std::vector<test::Emitted>& es) {
          size_t c = 0;
          for (const auto& e : es)
            c += e.event == "stream_state" && nlohmann::json::parse(e.payload)["state"] == name;
          return c >= n;
        },
        limit);
  }

  std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
  std::shared_ptr<test::RecordingNotifier> notifier_ = std::make_shared<test::RecordingNotifier>();
  std::shared_ptr<http::Client> http_;
};

TEST_F(EngineTest, ConnectsAndForwardsFramesAcrossChunks) {
  ScriptServer server([](const HttpRequest&, Conn& c) {
    c.stream_head();
    const std::string think = "\xE6\x80\x9D\xE8\x80\x83";  // two three-byte characters
    for (std::string piece : {std::string(": comment\r\n\r\ndata: {\"type\":\"a\"}\r\n\n"),
                              std::string("data: not json\n\n"),
                              std::string("event: x\ndata: {\"type\":\"") + think.substr(0, 4),
                              think.substr(4) + "\"}\n", std::string("\n")}) {
      c.write(piece);
      c.sleep(30ms);
    }
    c.wait_peer_close();
  });
  std::vector<std::string> channel1, channel2;
  std::mutex ch_mu;
  auto engine = make_engine(server.base(), fast());
  engine->set_event_channel([&](const CoreEvent& e) {
    std::lock_guard<std::mutex> l(ch_mu);
    channel1.push_back(e.to_json_text());
  });
  ASSERT_TRUE(engine->send(SseSetToken{"tok"}));
  ASSERT_TRUE(sink_->wait_count("frame", 1));
  // The channel gets the frame after the page event: wait for it before replacing the channel.
  for (int i = 0; i < 1000; ++i) {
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
  for (int i = 0; i < 200; ++i) {
    std::lock_guard<std::mutex> l(notifier_->mu);
    if (notifier_->live.size() >= 2) break;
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
    EXPECT_EQ(channel2, (std::vector<std::string>{"{\"kind\":\"Frame\",\"payload\":{\"type\":\"\xE6\x80\x9D\xE8\x80\x83\"}}"}));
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

TEST_F(EngineTest, FanOutOrderTickerFrameNotifierChannel) {
  std::mutex mu;
  std::vector<std::string> order;
  auto thinking = std::make_shared<FakeThinking>(nullptr, system_clock(), ThinkingTimings{10s, 1s},
                                                 [] { return uint64_t{60}; });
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
    void on_live_frame(const SseFrame&) override {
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
  EXPECT_EQ(order, (std::vector<std::string>{"frame tracked=1", "notify", "channel", "frame tracked=0", "notify",
                                              "channel"}));
}

TEST_F(EngineTest, ServerErrorsBackOffWithGrowingAttempts) {
  ScriptServer server([](const HttpRequest&, Conn& c) { c.json(500, R"({"code":"err"})"); });
  auto t = fast();
  t.probe_interval = 5000ms;  // the probe task would otherwise force a reconnect
  auto engine = make_engine(server.base(), t);
  ASSERT_TRUE(engine->send(SseSetToken{"tok"}));
  ASSERT_TRUE(wait_state("backoff", 6));
  ASSERT_TRUE(engine->send(SseClearToken{}));
  ASSERT_TRUE(wait_state("idle"));

  std::vector<uint32_t> attempts;
  for (const auto& e : sink_->all()) {
    if (e.event != "stream_state") continue;
    auto j = nlohmann::json::parse(e.payload);
    if (j["state"] != "backoff") continue;
    uint32_t a = j["attempt"];
    attempts.push_back(a);
    const double base = a <= 4 ? 10.0 * (1 << (a - 1)) : 150.0;
    const int64_t delay = j["next_at"].get<int64_t>() - e.at_ms;
    EXPECT_GE(delay, static_cast<int64_t>(base * 0.8) - 2) << a;
    EXPECT_LE(delay, static_cast<int64_t>(base * 1.2) + 1) << a;
  }
  attempts.resize(6);
  EXPECT_EQ(attempts, (std::vector<uint32_t>{1, 2, 3, 4, 5, 5}));
  EXPECT_GE(test::LogCapture::instance().count("sse http 500"), 6u);
  // Every attempt after the first is preceded by a bare TCP probe.
  EXPECT_GE(server.accepts(), static_cast<int>(2 * server.request_count()) - 2);
}

TEST_F(EngineTest, RefusedTokenWaitsForACommand) {
  for (int status : {401, 403}) {
    sink_->clear();
    ScriptServer server([status](const HttpRequest&, Conn& c) { c.json(status, "{}"); });
    auto engine = make_engine(server.base(), fast());
    ASSERT_TRUE(engine->send(SseSetToken{"a"}));
    ASSERT_TRUE(wait_state("auth_failed"));
    std::this_thread::sleep_for(200ms);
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
  ScriptServer server([&](const HttpRequest&, Conn& c) {
    c.stream_head();
    if (c.wait_peer_close(5000ms)) closed_by_client++;
  });
  auto engine = make_engine(server.base(), fast());
  ASSERT_TRUE(engine->send(SseSetToken{"tok"}));
  ASSERT_TRUE(server.wait_requests(2, 3000ms));
  EXPECT_TRUE(test::LogCapture::instance().contains("sse idle 45s, reconnecting"));
  EXPECT_EQ(count_state("backoff"), 0u);
  ASSERT_TRUE(wait_state("live", 2));
  // Silent 450 ms, noticed at a 150 ms tick: given up after 450..600 ms.
  int64_t first_live = 0, second_request = 0;
  for (const auto& e : sink_->all())
    if (e.event == "stream_state" && e.payload.find("live") != std::string::npos) {
      if (!first_live) first_live = e.at_ms;
      else if (!second_request) second_request = e.at_ms;
    }
  EXPECT_GE(second_request - first_live, 440);
  EXPECT_LE(second_request - first_live, 900);
  engine.reset();
  EXPECT_GE(closed_by_client.load(), 1);
}

TEST_F(EngineTest, FailedProbeKeepsTheAttemptNumber) {
  int port;
  {
    ScriptServer probe_only([](const HttpRequest&, Conn&) {});
    port = probe_only.port();
  }
  auto engine = make_engine("http://127.0.0.1:" + std::to_string(port) + "/api", fast());
  ASSERT_TRUE(engine->send(SseSetToken{"tok"}));
  ASSERT_TRUE(wait_state("backoff", 5));
  for (const auto& p : states())
    if (p.find("backoff") != std::string::npos) {
      EXPECT_NE(p.find("\"attempt\":1,"), std::string::npos) << p;
    }
  EXPECT_EQ(test::LogCapture::instance().count("sse connect error"), 1u);
}

TEST_F(EngineTest, ProbeTaskReconnectsWhenThePortReopens) {
  ScriptServer server([](const HttpRequest&, Conn& c) {
    c.stream_head();
    c.write("data: {\"type\":\"hello\"}\n\n");
    c.wait_peer_close();
  });
  server.close_listener();
  auto t = fast();
  t.backoff_base = {5000ms, 5000ms, 5000ms, 5000ms};  // only the probe task can end the wait
  t.probe_interval = 100ms;
  auto engine = make_engine(server.base(), t);
  ASSERT_TRUE(engine->send(SseSetToken{"tok"}));
  ASSERT_TRUE(wait_state("backoff"));
  std::this_thread::sleep_for(250ms);  // probes against the closed port fail
  EXPECT_EQ(count_state("connecting"), 2u);
  server.reopen();
  ASSERT_TRUE(sink_->wait_count("frame", 1, 2000ms));
  EXPECT_TRUE(test::LogCapture::instance().contains("sse probe ok while backoff, force reconnect"));
  EXPECT_TRUE(test::LogCapture::instance().contains("sse connect account=unknown attempt=0"));
}

TEST_F(EngineTest, ClearTokenDuringBackoffGoesIdleAtOnce) {
  ScriptServer server([](const HttpRequest&, Conn& c) { c.json(503, "{}"); });
  auto t = fast();
  t.backoff_base = {5000ms, 5000ms, 5000ms, 5000ms};
  auto engine = make_engine(server.base(), t);
  ASSERT_TRUE(engine->send(SseSetToken{"tok"}));
  ASSERT_TRUE(wait_state("backoff"));
  ASSERT_TRUE(engine->send(SseClearToken{}));
  ASSERT_TRUE(wait_state("idle", 1, 500ms));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(engine->token(), std::nullopt);
}

TEST_F(EngineTest, NewTokenWhileLiveClosesTheConnectionAtOnce) {
  std::atomic<int64_t> closed_at{0};
  ScriptServer server([&](const HttpRequest& r, Conn& c) {
    c.stream_head();
    if (r.header("authorization") == "Bearer a" && c.wait_peer_close(5000ms)) closed_at = system_clock()->now_ms();
    else c.wait_peer_close();
  });
  auto engine = make_engine(server.base(), fast());
  ASSERT_TRUE(engine->send(SseSetToken{"a"}));
  ASSERT_TRUE(wait_state("live"));
  const int64_t sent = system_clock()->now_ms();
  // payload: {"sub":"acc-9"}
  ASSERT_TRUE(engine->send(SseSetToken{"h.eyJzdWIiOiJhY2MtOSJ9.s"}));
  ASSERT_TRUE(wait_state("live", 2));
  ASSERT_TRUE(server.wait_requests(2));
  EXPECT_EQ(server.requests()[1].header("authorization"), "Bearer h.eyJzdWIiOiJhY2MtOSJ9.s");
  for (int i = 0; i < 100 && !closed_at; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GT(closed_at.load(), 0);
  EXPECT_LT(closed_at.load() - sent, 200);
  EXPECT_EQ(engine->account(), "acc-9");
  // connecting (command), connecting (turn), live, connecting (turn), live
  std::vector<std::string> names;
  for (const auto& p : states()) names.push_back(nlohmann::json::parse(p)["state"]);
  EXPECT_EQ(names, (std::vector<std::string>{"connecting", "connecting", "live", "connecting", "live"}));
  EXPECT_TRUE(test::LogCapture::instance().contains("sse connect account=acc-9 attempt=0"));
}

TEST_F(EngineTest, ResponseHeadersTimeOut) {
  ScriptServer server([](const HttpRequest&, Conn& c) { c.wait_peer_close(); });
  auto engine = make_engine(server.base(), fast());
  ASSERT_TRUE(engine->send(SseSetToken{"tok"}));
  ASSERT_TRUE(wait_state("backoff", 1, 2000ms));
  EXPECT_TRUE(test::LogCapture::instance().contains("sse connect error: timeout waiting for response headers"));
}

TEST_F(EngineTest, LongConnectionResetsTheAttemptNumber) {
  std::atomic<int> n{0};
  ScriptServer server([&](const HttpRequest&, Conn& c) {
    if (n++ == 0) {
      c.json(500, "{}");
      return;
    }
    c.stream_head();
    for (int i = 0; i < 10; ++i) {  // data for ~500 ms (> the 300 ms that count as good)
      c.write("data: {\"type\":\"ping\"}\n\n");
      c.sleep(50ms);
    }
  });
  auto engine = make_engine(server.base(), fast());
  ASSERT_TRUE(engine->send(SseSetToken{"tok"}));
  ASSERT_TRUE(wait_state("backoff", 2, 5000ms));
  auto s = states();
  std::vector<std::string> backoffs;
  for (const auto& p : s)
    if (p.find("backoff") != std::string::npos) backoffs.push_back(p.substr(0, p.find("\"next_at\"")));
  EXPECT_EQ(backoffs[0], R"({"state":"backoff","attempt":1,)");
  EXPECT_EQ(backoffs[1], R"({"state":"backoff","attempt":1,)");
  EXPECT_TRUE(test::LogCapture::instance().contains("sse eof"));
}

TEST_F(EngineTest, RefusesTokensThatCannotBeSent) {
  auto engine = make_engine("http://127.0.0.1:9/api", fast());
  EXPECT_FALSE(engine->send(SseSetToken{"a\r\nX-Evil: 1"}));
  EXPECT_TRUE(engine->send(SseSetToken{" spaced "}));
}

}  // namespace
}  // namespace bv
