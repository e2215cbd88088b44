#include <gtest/gtest.h>

#include "app/notify/notify_rules.h"

namespace bv::app::notify {
namespace {

using sse::SseFrame;

SseFrame frame_with_data(std::string type, OrderedJson data) {
  SseFrame f;
  f.type = std::move(type);
  f.data = std::move(data);
  return f;
}

TEST(NotifyIds, Fnv1aMatchesPublishedVectors) {
  EXPECT_EQ(fnv1a32(""), 0x811c9dc5u);
  EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(fnv1a32("foobar"), 0xbf9cf968u);
}

TEST(NotifyIds, ReplyAndApprovalIdsAreMaskedHashes) {
  EXPECT_EQ(reply_notification_id("room:42"), 0xe151726au ^ 0x42560000u);
  EXPECT_EQ(reply_notification_id("会话-7"), 0xfd858843u);  // UTF-8 bytes
  EXPECT_EQ(approval_notification_id("ap-1"), 0xcdf46eb2u);
  EXPECT_EQ(approval_notification_id(""), 0x903a8751u);
  EXPECT_EQ(static_cast<int32_t>(approval_notification_id("ap-1")), -839618894);  // signed, bit for bit
}

TEST(NotifyText, NonEmptyTrimsUnicodeWhiteSpace) {
  EXPECT_EQ(non_empty(std::nullopt), std::nullopt);
  EXPECT_EQ(non_empty(std::string("\u3000")), std::nullopt);
  EXPECT_EQ(non_empty(std::string(" Ann ")), "Ann");
}

TEST(NotifyText, CutCountsCharactersNotBytes) {
  std::string han;
  for (int i = 0; i < 100; ++i) han += "中";
  const std::string cut = cut_chars(han, 80);
  EXPECT_EQ(cut.size(), 80u * 3);
  EXPECT_EQ(cut_chars("ab😀cd", 3), "ab😀");
  EXPECT_EQ(cut_chars("short", 80), "short");
}

TEST(NotifyFrames, PreviewRules) {
  struct Case {
    const char* text;
    std::optional<std::string> preview;
  } cases[] = {
      {"Thinking", std::nullopt},
      {"thinking...", std::nullopt},
      {"thinking\u2026 step 2", std::nullopt},
      {"THINKING\u2026", std::nullopt},
      {"思考中，请稍候", std::nullopt},
      {"thinking... done", "thinking... done"},
      {"  Hello  ", "Hello"},
      {"   ", std::nullopt},
      {"Thinking hard", "Thinking hard"},
      {"THINKING\u2026 and a long answer after it", std::nullopt},
      {"thinking...      and a long answer", "thinking...      and a long answer"},
      {" Thinking        ", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(preview_of(frame_with_data("message", {{"text", c.text}})), c.preview) << c.text;

  EXPECT_EQ(preview_of(frame_with_data("message", {{"text", 5}})), std::nullopt);
  EXPECT_EQ(preview_of(frame_with_data("message", OrderedJson::array({"x"}))), std::nullopt);
  EXPECT_EQ(preview_of(SseFrame{}), std::nullopt);
  EXPECT_EQ(preview_of(frame_with_data(" Typing ", {{"text", "hi"}})), std::nullopt);
}

TEST(NotifyFrames, StatusFramesAndDone) {
  for (const char* t : {"ping", " Typing ", "STATUS", "thinking", "heartbeat", "Agent_Status\n"})
    EXPECT_TRUE(is_status_frame(frame_with_data(t, {}))) << t;
  for (const char* t : {"message", "approval_new", "typing_x", ""})
    EXPECT_FALSE(is_status_frame(frame_with_data(t, {}))) << t;
  EXPECT_FALSE(is_status_frame(SseFrame{}));

  EXPECT_TRUE(is_done(frame_with_data("m", {{"done", true}})));
  EXPECT_FALSE(is_done(frame_with_data("m", {{"done", "true"}})));
  EXPECT_FALSE(is_done(frame_with_data("m", {{"done", 1}})));
  EXPECT_FALSE(is_done(frame_with_data("m", {{"done", false}})));
  EXPECT_FALSE(is_done(SseFrame{}));
}

TEST(NotifyFrames, ReplyThreadPrefersThreadId) {
  SseFrame f;
  f.thread_id = "t-1";
  f.room_id = "room:1";
  EXPECT_EQ(reply_thread_of(f), "t-1");
  f.thread_id.reset();
  EXPECT_EQ(reply_thread_of(f), "room:1");
  f.thread_id = "";  // an empty thread id is chosen and ends the frame
  EXPECT_EQ(reply_thread_of(f), std::nullopt);
  EXPECT_EQ(reply_thread_of(SseFrame{}), std::nullopt);
}

TEST(NotifyApprovals, FieldsAndDefaults) {
  auto full = approval_notice(frame_with_data(
      "approval_new",
      {{"approval",
        {{"id", "ap-1"}, {"agent_name", "Aria"}, {"action", "deploy"}, {"payload_preview", "v2 to prod"}}}}));
  EXPECT_EQ(full.id, approval_notification_id("ap-1"));
  EXPECT_EQ(full.title, "审批请求 · deploy");
  EXPECT_EQ(full.body, "Aria 请求执行 v2 to prod");

  auto no_preview = approval_notice(
      frame_with_data("approval_new", {{"approval", {{"id", "x"}, {"agent_name", ""}, {"action", "rm"}}}}));
  EXPECT_EQ(no_preview.body, " 请求执行 rm");  // an empty agent name is kept

  for (auto& f : {SseFrame{}, frame_with_data("approval_new", {{"approval", "text"}}),
                  frame_with_data("approval_new", {{"approval", {{"id", 7}, {"agent_name", 1}, {"action", false}}}})}) {
    auto d = approval_notice(f);
    EXPECT_EQ(d.title, "审批请求 · ");
    EXPECT_EQ(d.body, "智能体 请求执行 ");
    EXPECT_EQ(d.id, approval_notification_id(""));
  }
}

TEST(NotifyTitles, AgentNameFromCache) {
  const std::string cache = R"([{"id":"a1","bot_id":"b1","name":"  "},{"id":"a1","bot_id":"b9","name":" Aria "},)"
                            R"({"id":7,"bot_id":"b2","name":"Bot Two"},"junk",{"id":"a3","name":5}])";
  EXPECT_EQ(agent_name_from_cache(cache, "a1", std::nullopt), "Aria");
  EXPECT_EQ(agent_name_from_cache(cache, std::nullopt, "b2"), "Bot Two");
  EXPECT_EQ(agent_name_from_cache(cache, "zz", "b2"), "Bot Two");
  EXPECT_EQ(agent_name_from_cache(cache, "a3", std::nullopt), std::nullopt);
  EXPECT_EQ(agent_name_from_cache(cache, "", ""), std::nullopt);
  EXPECT_EQ(agent_name_from_cache("{not json", "a1", "b1"), std::nullopt);
  EXPECT_EQ(agent_name_from_cache(R"({"id":"a1","name":"X"})", "a1", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace bv::app::notify
