// Token, stream, window, thinking, share and update commands over fakes.
#include "fixture.h"

namespace bv::testing {
namespace {

// Runs commands by name through a Harness and checks two sides: the answer the page would get and
// the calls that reached the fake behind it. Most steps use call() or ok(), which block until the
// answer; the token ordering test dispatches directly instead, so sixteen commands can be
// outstanding at once. Refusals are compared as a false flag with the exact text, and the fakes
// are made to fail through public fields set between calls. Every test builds its own Harness, so
// recorded calls start empty.
TEST(TokenCommands, RapidClearSetPairsEndInTheStateOfTheLastCall) {
  Harness h;
  h.stream->jitter_us = 300;  // commands take varying time, as a busy engine would
  for (int round = 0; round < 20; ++round) {
    const bool end_signed_out = round % 2 == 1;
    // The page fires its calls without waiting for the answers.
    std::vector<std::promise<void>> done(16);
    for (int i = 0; i < 8; ++i) {
      // The callback may run after the loop has moved on, so i is captured by value; done is
      // captured by reference and must outlive every answer. Pair 7 fills slots 14 and 15.
      h.dispatcher->dispatch({"token_clear", "{}", "main", ""}, [&, i](bool ok, std::string) {
        EXPECT_TRUE(ok);
        done[2 * i].set_value();
      });
      if (end_signed_out && i == 7) {
        // Odd rounds end in clear, clear, so the number of commands stays sixteen.
        h.dispatcher->dispatch({"token_clear", "{}", "main", ""},
                               [&, i](bool, std::string) { done[2 * i + 1].set_value(); });
      } else {
        h.dispatcher->dispatch(
            {"token_set", R"({"token":"t)" + std::to_string(round) + "-" + std::to_string(i) + R"("})", "main", ""},
            [&, i](bool ok, std::string) {
              EXPECT_TRUE(ok);
              done[2 * i + 1].set_value();
            });
      }
    }
    for (auto& d : done) d.get_future().wait();
    std::lock_guard<std::mutex> l(h.stream->mu);
    if (end_signed_out) EXPECT_FALSE(h.stream->token.has_value()) << round;
    else EXPECT_EQ(h.stream->token, "t" + std::to_string(round) + "-7");
    EXPECT_EQ(h.stream->commands.size(), 16u);
    h.stream->commands.clear();
  }
}

TEST(TokenCommands, TestsAndRefusals) {
  Harness h;
  EXPECT_EQ(h.call("token_set", R"({"token":""})"), std::make_pair(false, std::string("token empty")));
  // The doubled backslashes reach the JSON parser as escapes: a space, U+3000 and a tab. Blank
  // therefore includes whitespace outside ASCII.
  EXPECT_EQ(h.call("token_set", "{\"token\":\" \\u3000\\t\"}"), std::make_pair(false, std::string("token empty")));
  EXPECT_TRUE(h.ok("token_set", R"({"token":" tok "})").is_null());
  EXPECT_EQ(h.stream->commands, std::vector<std::string>{"set: tok "});  // passed on untrimmed
  EXPECT_TRUE(h.ok("token_clear").is_null());
  h.stream->closed = true;
  EXPECT_EQ(h.call("token_set", R"({"token":"x"})"), std::make_pair(false, std::string("channel closed")));
  EXPECT_EQ(h.call("token_clear"), std::make_pair(false, std::string("channel closed")));
  EXPECT_EQ(h.ok("stream_status").dump(), R"({"state":"idle"})");
}

TEST(TokenCommands, SubscribeHandsTheChannelToTheEngine) {
  Harness h;
  std::vector<std::string> got;
  h.ctx->open_channel = [&](const Json& ref) -> ipc::EventChannel {
    // id is dumped now, so the channel does not need ref after this call returns.
    return [&, id = ref.dump()](const OrderedJson& v) { got.push_back(id + ":" + v.dump()); };
  };
  EXPECT_TRUE(h.ok("subscribe", R"({"onEvent":7})").is_null());
  h.stream->channel(OrderedJson{{"kind", "StreamState"}});
  EXPECT_EQ(got, std::vector<std::string>{R"(7:{"kind":"StreamState"})"});
  EXPECT_FALSE(h.call("subscribe", R"({"onEvent":true})").first);
}

TEST(WindowCommands, ActiveThreadActivateAndThinking) {
  Harness h;
  h.ok("active_thread_set", R"({"threadId":"room:7"})");
  EXPECT_EQ(h.notify->active, "room:7");
  h.ok("active_thread_set", R"({"threadId":null})");
  EXPECT_EQ(h.notify->active, std::nullopt);

  h.ok("app_activate");
  EXPECT_EQ(h.window->shown, 1);
  EXPECT_EQ(h.notify->refreshes, 1);
  h.window->error = "window creation failed";
  EXPECT_EQ(h.call("app_activate"), std::make_pair(false, std::string("window creation failed")));
  // Still 1: the refresh follows only a window that could be shown.
  EXPECT_EQ(h.notify->refreshes, 1);

  h.ok("fake_thinking_start", R"({"threadId":"t1","agentName":"bot"})");
  h.ok("fake_thinking_stop", R"({"threadId":"t1"})");
  EXPECT_EQ(h.thinking->calls, (std::vector<std::string>{"start:t1", "stop:t1"}));
}

TEST(ShareAndUpdateCommands, PassThroughTheirServices) {
  Harness h;
  EXPECT_EQ(h.call("share_stream_start", R"({"token":"  "})"), std::make_pair(false, std::string("share token empty")));
  h.ok("share_stream_start", R"({"token":"s1"})");
  h.ok("share_stream_stop");
  EXPECT_EQ(h.share->calls, (std::vector<std::string>{"start:s1", "stop"}));

  EXPECT_TRUE(h.ok("update_check", R"({"manual":true})").is_null());
  EXPECT_TRUE(h.ok("update_install", R"({"restart":false})").is_null());
  h.updater->refusal = "没有可安装的更新，请先检查更新";
  EXPECT_EQ(h.call("update_install", R"({"restart":true})"), std::make_pair(false, h.updater->refusal));
  // install:restart is listed although it was refused, because the fake records the call before it
  // looks at refusal.
  EXPECT_EQ(h.updater->calls, (std::vector<std::string>{"check:manual", "install", "install:restart"}));
  h.ctx->updater.reset();
  EXPECT_EQ(h.call("update_install", R"({"restart":true})"), std::make_pair(false, std::string("更新模块未初始化")));
  // Without an updater the check still answers success and reports the problem as an event;
  // install above refuses in its answer.
  EXPECT_TRUE(h.ok("update_check", R"({"manual":false})").is_null());
  auto events = h.desktop.events_named("update_state");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"stage":"error","message":"更新模块未初始化","manual":false})");
}

}  // namespace
}  // namespace bv::testing
