/*
 * Feeds live frames, sync batches and window or thread state into a NotifyService and checks what
 * a headless platform recorded: notification ids, titles, bodies and navigation events. Two small
 * builders make the frames, and a fixture joins the platform, a hand-driven clock and the service.
 * Time moves when a test moves the clock, so the 5-second throttle per thread can be checked to
 * the millisecond. A service remembers earlier frames (previews, titles, throttle stamps), so the
 * order of calls within a test matters, and tables that need a clean state build a new service for
 * each row.
 */
#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "app/notify/notify_rules.h"
#include "app/notify/notify_service.h"
#include "common/hand_clock.h"
#include "core/sse/frames.h"
#include "platform/headless/headless_platform.h"

namespace bv {
namespace {

using app::notify::NotifyService;
using app::notify::NotifyStoreReads;
using sse::SseFrame;

SseFrame reply(std::string thread, OrderedJson data) {
  SseFrame f;
  f.type = "message";
  f.thread_id = std::move(thread);
  f.data = std::move(data);
  return f;
}
// Without `text` the key is left out altogether, so the notification body has to come from an
// earlier preview of the thread or from the default.
SseFrame done(std::string thread, std::optional<std::string> text = std::nullopt) {
  OrderedJson data{{"done", true}};
  if (text) data["text"] = *text;
  return reply(std::move(thread), std::move(data));
}

// A service that shows its notifications on `on`.
std::shared_ptr<NotifyService> service_on(platform::HeadlessPlatform& on, std::shared_ptr<Clock> clock,
                                          NotifyStoreReads store = {}) {
  // One platform object plays both desktop and page, so shown notifications and emitted events can
  // be read back from the same place. The service gets plain pointers to it, so `on` has to
  // outlive the service.
  NotifyService::Deps deps;
  deps.desktop = &on;
  deps.page = &on;
  deps.store = std::move(store);
  deps.clock = std::move(clock);
  return std::make_shared<NotifyService>(std::move(deps));
}

class NotifyServiceTest : public ::testing::Test {
 protected:
  // Replaces the service and with it the remembered stamps, previews and titles. The platform
  // stays, so notifications shown by the former service remain in `shown()`.
  void make(NotifyStoreReads store = {}) { service = service_on(platform, clock, std::move(store)); }
  void SetUp() override { make(); }
  std::vector<platform::NotificationSpec> shown() const { return platform.notifications(); }

  // Declared before `service` because members are destroyed in reverse order: the service holds a
  // raw pointer to the platform, which must still exist while the service goes away.
  platform::HeadlessPlatform platform{platform::HeadlessPlatform::Options{}};
  std::shared_ptr<testing::HandClock> clock = std::make_shared<testing::HandClock>();
  std::shared_ptr<NotifyService> service;
};

// Suppression and throttle: each row is a sequence of finished replies of
// thread T at the given offsets, under the given window and thread state.
TEST_F(NotifyServiceTest, SuppressionAndThrottleTable) {
  struct Step {
    int64_t at_ms;
    const char* thread;
  };
  // `expected` counts the notifications shown after all steps of the row, not those of the last
  // step.
  struct Case {
    const char* name;
    bool window_visible;
    std::optional<std::string> active;
    std::set<std::string> muted;
    std::vector<Step> steps;
    size_t expected;
  } cases[] = {
      {"4999 ms apart: one", false, {}, {}, {{0, "T"}, {4999, "T"}}, 1},
      {"5000 ms apart: two", false, {}, {}, {{0, "T"}, {5000, "T"}}, 2},
      {"throttle is per thread", false, {}, {}, {{0, "T"}, {1, "U"}}, 2},
      {"suppressed reply does not stamp", true, "T", {}, {{0, "T"}, {1, "U"}, {2, "U"}}, 1},
      {"open thread, window visible", true, "T", {}, {{0, "T"}}, 0},
      {"open thread, window hidden", false, "T", {}, {{0, "T"}}, 1},
      {"other thread open", true, "U", {}, {{0, "T"}}, 1},
      {"muted", false, {}, {"T"}, {{0, "T"}}, 0},
  };
  for (const auto& c : cases) {
    // A new platform and service for each row keep the counts and throttle stamps of one row out
    // of the next, though they all use thread T.
    platform::HeadlessPlatform local{platform::HeadlessPlatform::Options{}};
    const auto service = service_on(local, clock);
    NotifyService& svc = *service;
    svc.set_window_visible(c.window_visible);
    // Set after the visibility, since hiding the window forgets the open thread. In the other
    // order the row with a hidden window could lose its "T" before the reply arrives.
    svc.set_active_thread(c.active);
    svc.set_muted(c.muted);
    // The clock is shared by all rows and keeps its time, so the offsets count from where the
    // previous row left it. With steps 0 and 4999 the second reply is still throttled; at 5000 the
    // interval has passed and it shows.
    const int64_t base = clock->now_ms();
    for (const auto& s : c.steps) {
      clock->advance_to(base + s.at_ms);
      svc.on_live_frame(done(s.thread, "hi"));
    }
    EXPECT_EQ(local.notifications().size(), c.expected) << c.name;
  }
}

// Both finished replies arrive at the same clock time. The second can show because the window
// change cleared the open thread and because a suppressed reply leaves no throttle stamp.
TEST_F(NotifyServiceTest, HidingTheWindowForgetsTheOpenThread) {
  service->set_window_visible(true);
  service->set_active_thread("T");
  service->on_live_frame(reply("T", {{"text", "first"}}));
  service->on_live_frame(done("T"));
  EXPECT_TRUE(shown().empty());

  service->set_window_visible(false);
  EXPECT_EQ(service->active_thread(), std::nullopt);
  service->set_window_visible(true);  // shown again, no thread reported yet
  service->on_live_frame(done("T"));
  ASSERT_EQ(shown().size(), 1u);
  // The suppressed reply's first preview was dropped with its decision.
  EXPECT_EQ(shown()[0].body, app::notify::kDefaultBody);
}

TEST_F(NotifyServiceTest, BodyFromFirstPreviewOrOwnText) {
  // The first preview is kept and later ones are ignored: A, then B, then a done frame without
  // text gives the body "A".
  service->on_live_frame(reply("T", {{"text", "A"}}));
  service->on_live_frame(reply("T", {{"text", "B"}}));
  service->on_live_frame(done("T"));
  // Moves just past the throttle so that the next reply of the same thread can show. The same step
  // comes before each further reply here.
  clock->advance(Millis{5000});
  service->on_live_frame(reply("T", {{"text", "A"}}));
  // Text in the done frame wins over the collected preview, so the body is "C" and not "A".
  service->on_live_frame(done("T", "C"));
  clock->advance(Millis{5000});
  // No preview since the last done frame and no text of its own: the default body shows that "A"
  // was not carried over from the reply before.
  service->on_live_frame(done("T"));

  // Each of the 90 characters takes three bytes in UTF-8, 270 in all. The cut at 80 counts
  // characters; a cut at 80 bytes would fall inside the 27th character.
  std::string long_text;
  for (int i = 0; i < 90; ++i) long_text += "字";
  clock->advance(Millis{5000});
  service->on_live_frame(done("T", long_text));

  auto n = shown();
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0].body, "A");
  EXPECT_EQ(n[1].body, "C");
  EXPECT_EQ(n[2].body, app::notify::kDefaultBody);
  EXPECT_EQ(n[3].body, app::notify::cut_chars(long_text, 80));
  EXPECT_EQ(n[0].id, app::notify::reply_notification_id("T"));
}

// The engine hands the service its quick reading of a block, whose data is
// parsed only when asked for; a record read the full way must notify the
// same, one block after another (first previews, escaped and placeholder
// texts, done frames with and without text, titles from the message,
// approvals, status frames, room ids).
TEST_F(NotifyServiceTest, QuickReadingNotifiesAsTheFullRecord) {
  // Eight blocks give four notifications. For T the placeholder "Thinking..." is passed over, the
  // second text becomes the preview with its outer spaces trimmed, "later" comes too late, and the
  // done frame supplies the bot id for the title. The typing block shows nothing, and the escaped
  // placeholder of room:1 falls back to the default text. Some blocks wrap the frame in an outer
  // "data" object and some do not.
  const char* const blocks[] = {
      R"(data: {"data":{"type":"reply","thread_id":"T","data":{"text":"Thinking...","done":false}}})",
      R"(data: {"data":{"type":"reply","thread_id":"T","data":{"text":" \u00e9t\u00e9 \"q\" ","done":false}}})",
      R"(data: {"data":{"type":"reply","thread_id":"T","data":{"text":"later","done":false}}})",
      R"(data: {"data":{"type":"reply","thread_id":"T","bot_id":"b-7","data":{"done":true}}})",
      R"(data: {"type":"message","thread_id":"U","message":{"sender_name":" Sam "},"data":{"text":"x\ny","done":true}})",
      R"(data: {"type":"typing","thread_id":"V","data":{"text":"typed","done":true}})",
      R"(data: {"type":"message","room_id":"room:1","data":{"text":"\u601d\u8003\u4e2d","done":true}})",
      R"(data: {"type":"approval_new","data":{"approval":{"id":"ap1","agent_name":"Bot","action":"rm"}}})",
  };
  // Each run has its own platform and service. The clock does not move between the runs, so with a
  // shared service the stamps of the first would silence the replies of the second.
  auto run = [&](bool quick) -> std::vector<std::string> {
    platform::HeadlessPlatform local{platform::HeadlessPlatform::Options{}};
    const auto service = service_on(local, clock);
    NotifyService& svc = *service;
    // One reader and one text buffer serve all blocks in turn, so anything left over from an
    // earlier block would appear as a difference from the full reading.
    sse::FrameReader reader;
    sse::FrameText text;
    for (const char* block : blocks) {
      if (quick) {
        EXPECT_EQ(reader.read(block, text), sse::FrameReader::Outcome::Frame) << block;
        svc.on_live_frame(sse::LiveFrame(text));
      } else {
        svc.on_live_frame(sse::frame_from_block(block).value());
      }
    }
    std::vector<std::string> got;
    for (const auto& n : local.notifications()) got.push_back(std::to_string(n.id) + " " + n.summary + ": " + n.body);
    return got;
  };
  const auto full = run(false);
  // Comparing the two readings with each other shows where they part; the literal list below then
  // pins the full reading itself, so both cannot drift together unnoticed.
  EXPECT_EQ(run(true), full);
  EXPECT_EQ(full,
            (std::vector<std::string>{
                std::to_string(app::notify::reply_notification_id("T")) + " b-7 · 新消息: \u00e9t\u00e9 \"q\"",
                std::to_string(app::notify::reply_notification_id("U")) + " Sam · 新消息: x\ny",
                std::to_string(app::notify::reply_notification_id("room:1")) + " Brivane · 新消息: 你有一条新消息",
                std::to_string(app::notify::approval_notification_id("ap1")) + " 审批请求 · rm: Bot 请求执行 rm",
            }));
}

TEST_F(NotifyServiceTest, StatusFramesNeverNotifyOrCollect) {
  SseFrame typing = done("T", "typed");
  // Status types match despite the spaces and capitals. The frame is finished and has text, so if
  // it were taken for a reply, it would stamp T and silence the next one, or leave "typed" as its
  // body.
  typing.type = " Typing ";
  service->on_live_frame(typing);
  service->on_live_frame(done("T"));
  auto n = shown();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].body, app::notify::kDefaultBody);
}

TEST_F(NotifyServiceTest, RoomIdStandsInForMissingThreadId) {
  SseFrame f = done("ignored", "hi");
  f.thread_id.reset();
  f.room_id = "room:42";
  service->on_live_frame(f);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].id, app::notify::reply_notification_id("room:42"));
  // The room id takes the thread's place in both the notification id and the route, where its
  // colon is percent-encoded.
  EXPECT_EQ(service->route_of(shown()[0].id), "/messages?thread=room%3A42");
}

TEST_F(NotifyServiceTest, ClickRouteCarriesTheThreadIdAsOneQueryValue) {
  // Holds characters that would end or split a query value if left as they are. The encoding works
  // on bytes: a space becomes %20, and the two bytes of the last letter become %C3%A9.
  const std::string thread = "t 1&x=2#f/\xC3\xA9?";
  service->on_live_frame(done(thread, "hi"));
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(service->route_of(shown()[0].id), "/messages?thread=t%201%26x%3D2%23f%2F%C3%A9%3F");
}

// Rows follow the order of title sources: the frame's own title, a cached agent matched by id or
// bot id, the sender's name, the bot id, then the fixed default. A blank title counts as missing,
// and a failed read moves on to the next source.
TEST_F(NotifyServiceTest, TitleFallbacks) {
  using R = Result<std::optional<std::string>>;
  const R agent_a1 = std::optional<std::string>("a1");
  const R no_value = std::optional<std::string>();
  // The order of the items matters: when agent a1 and bot b-bot both match, the title is "By Bot"
  // because that item stands first in the list.
  const R cache =
      std::optional<std::string>(R"([{"id":"a0","bot_id":"b-bot","name":"By Bot"},{"id":"a1","name":" Aria "}])");
  const R bad_cache = std::optional<std::string>("[oops");
  const R failed = Error("read pool");
  struct Case {
    const char* name;
    std::optional<std::string> title;
    std::optional<std::string> sender;
    std::optional<std::string> bot;
    R agent;
    R cache;
    bool hooks;
    std::string expected;
  } cases[] = {
      {"frame title", " Ann ", "Sam", "b-bot", agent_a1, cache, true, "Ann · 新消息"},
      {"agent by thread", " ", "Sam", {}, agent_a1, cache, true, "Aria · 新消息"},
      {"first matching item wins", {}, "Sam", "b-bot", agent_a1, cache, true, "By Bot · 新消息"},
      {"agent by bot", {}, "Sam", "b-bot", no_value, cache, true, "By Bot · 新消息"},
      {"agent read fails, bot matches", {}, {}, "b-bot", failed, cache, true, "By Bot · 新消息"},
      {"cache read fails", {}, "Sam", "b-bot", agent_a1, failed, true, "Sam · 新消息"},
      {"cache unparsable", {}, "Sam", {}, agent_a1, bad_cache, true, "Sam · 新消息"},
      {"no store yet", {}, {}, "b-bot", agent_a1, cache, false, "b-bot · 新消息"},
      {"nothing", {}, {}, {}, no_value, no_value, true, "Brivane · 新消息"},
  };
  int n = 0;
  for (auto& c : cases) {
    NotifyStoreReads reads;
    if (c.hooks) {
      // The hooks refer to the row itself, which lives until the test body ends; no frame is sent
      // after that.
      reads.agent_id_by_thread = [&c](const std::string& t) {
        EXPECT_FALSE(t.empty());
        return c.agent;
      };
      reads.meta_get = [&c](const std::string& key) {
        EXPECT_EQ(key, "agents_cache");
        return c.cache;
      };
    }
    // A new service and a thread id of its own keep a title remembered from one row from answering
    // for the next. Notifications pile up in the shared platform, hence the look at the last one
    // below.
    make(reads);
    SseFrame f = done("T" + std::to_string(n++), "x");
    f.title = c.title;
    f.bot_id = c.bot;
    if (c.sender) f.message = OrderedJson{{"sender_name", *c.sender}};
    service->on_live_frame(f);
    ASSERT_FALSE(shown().empty());
    EXPECT_EQ(shown().back().summary, c.expected) << c.name;
  }
}

// The title is remembered, trimmed, for the thread and is preferred to the bot id that the second
// frame brings.
TEST_F(NotifyServiceTest, CachedTitleOutlivesTheFrameThatCarriedIt) {
  SseFrame titled = done("T", "one");
  titled.title = "  Aria ";
  service->on_live_frame(titled);
  clock->advance(Millis{5000});
  SseFrame plain = done("T", "two");
  plain.bot_id = "bot";
  service->on_live_frame(plain);
  ASSERT_EQ(shown().size(), 2u);
  EXPECT_EQ(shown()[1].summary, "Aria · 新消息");
}

TEST_F(NotifyServiceTest, ApprovalsBypassEveryCheck) {
  service->set_window_visible(true);
  service->set_active_thread("T");
  service->set_muted({"T"});
  SseFrame f;
  f.type = "approval_new";
  f.thread_id = "T";
  f.data = OrderedJson{{"approval", {{"id", "ap-1"}, {"agent_name", "Aria"}, {"action", "deploy"}}}};
  service->on_live_frame(f);
  // The same approval again at the same clock time still shows: approvals are neither throttled
  // nor merged by id.
  service->on_live_frame(f);
  SseFrame not_exact = f;
  not_exact.type = "Approval_New";  // compared byte for byte: a reply frame without done
  service->on_live_frame(not_exact);

  auto n = shown();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].summary, "审批请求 · deploy");
  EXPECT_EQ(n[0].body, "Aria 请求执行 deploy");
  EXPECT_EQ(n[0].id, app::notify::approval_notification_id("ap-1"));
  // An approval is not stamped: a finished reply of the thread still shows
  // once the window is hidden and the thread unmuted.
  service->set_window_visible(false);
  service->set_muted({});
  service->on_live_frame(done("T"));
  EXPECT_EQ(shown().size(), 3u);
}

TEST_F(NotifyServiceTest, SyncBatchNotifiesOnceForTheLastThread) {
  service->on_sync_batch({});
  service->on_sync_batch({{"", "skipped", "x"}});
  EXPECT_TRUE(shown().empty());

  std::string long_preview(120, 'p');
  // Items are thread, title and preview. The third has no thread and is passed over, so the last
  // T1 item decides everything: its empty title, and its 120-character preview cut to 80.
  service->on_sync_batch({{"T1", "one", "first"}, {"T2", "two", "second"}, {"", "", ""}, {"T1", "", long_preview}});
  auto n = shown();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].summary, "");  // the batch item's title, as given
  EXPECT_EQ(n[0].body, std::string(80, 'p'));
  EXPECT_EQ(n[0].id, app::notify::reply_notification_id("T1"));

  // T2 was stamped with the batch: its reply within 5 s stays quiet.
  clock->advance(Millis{4999});
  service->on_live_frame(done("T2", "x"));
  // Neither of these quiet attempts renews the stamp, so 1 ms later, 5000 ms after the batch, T2
  // may show again.
  service->on_sync_batch({{"T2", "two", ""}});
  EXPECT_EQ(shown().size(), 1u);
  clock->advance(Millis{1});
  service->on_sync_batch({{"T2", "Two", ""}});
  ASSERT_EQ(shown().size(), 2u);
  EXPECT_EQ(shown()[1].summary, "Two");
  EXPECT_EQ(shown()[1].body, app::notify::kDefaultBody);
}

TEST_F(NotifyServiceTest, SyncBatchForTheOpenThreadStampsNothing) {
  service->set_window_visible(true);
  service->set_active_thread("T1");
  // The last thread of the batch is the open one, so the batch shows nothing and does not fall
  // back to T2. T2 gets no stamp either, and its reply right after is shown.
  service->on_sync_batch({{"T2", "", "x"}, {"T1", "", "y"}});
  EXPECT_TRUE(shown().empty());
  service->on_live_frame(done("T2", "z"));
  EXPECT_EQ(shown().size(), 1u);
}

TEST_F(NotifyServiceTest, ClicksEmitTheRouteOfTheNotification) {
  ASSERT_TRUE(service->register_notification_actions().ok());
  SseFrame approval;
  approval.type = "approval_new";
  approval.data = OrderedJson{{"approval", {{"id", "ap-9"}}}};
  service->on_live_frame(approval);
  service->on_live_frame(done("room:42", "hi"));
  service->show_tray_hint();

  platform.click_notification(app::notify::approval_notification_id("ap-9"));
  platform.click_notification(app::notify::reply_notification_id("room:42"));
  // Neither the tray hint nor an id that was never shown has a route, so these two clicks emit no
  // event and the count below stays at two.
  platform.click_notification(app::notify::kTrayHintId);
  platform.click_notification(12345);

  auto events = platform.events_named("navigate");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, R"({"to":"/approvals"})");
  EXPECT_EQ(events[1].payload, R"({"to":"/messages?thread=room%3A42"})");

  auto n = shown();
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[2].summary, "Brivane");
  EXPECT_EQ(n[2].body, "已最小化到托盘，应用仍在接收消息");
}

TEST_F(NotifyServiceTest, RefreshReadsTheWindowFromAnyThread) {
  // `run` keeps this thread busy until `request_exit`. Checks before the join must not leave the
  // test early, as an ASSERT would: destroying a thread that is still joinable ends the whole
  // process.
  std::thread ui([&] {
    platform.run([&] {
      (void)platform.create_main_window({});
      platform.show_main_window();
    });
  });
  platform.wait_ready();
  service->set_active_thread("T");
  service->refresh_window_visible();  // from this thread: asks the UI thread
  service->on_live_frame(done("T"));
  EXPECT_TRUE(shown().empty()) << "the window is visible";

  platform.close_window();  // no close handler: the window stays as it is
  platform.run_on_ui([&] { platform.hide_main_window(); });
  // Reading a hidden window has the same effect as `set_window_visible(false)`: the open thread is
  // forgotten.
  service->refresh_window_visible();
  EXPECT_EQ(service->active_thread(), std::nullopt);
  // Has to come before the join, which would otherwise wait for a UI loop that nobody ends.
  platform.request_exit(0);
  ui.join();
}

}  // namespace
}  // namespace bv
