// Notifications through a (fake) org.freedesktop.Notifications server on a
// private session bus: what the service sends, replacement by id, and a
// click coming back as `navigate`.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/notify/notify_rules.h"
#include "app/notify/notify_service.h"
#include "common/hand_clock.h"
#include "common/wait.h"
#include "fake_dbus.h"
#include "platform/gtk/gtk_platform.h"

namespace bv {
namespace {

using testing::wait_until;

using testing::FakeDbusService;
using app::notify::NotifyService;
using sse::SseFrame;

// GDBus checks incoming arguments against this description, so the Notify arguments here must
// agree with the format string in the handler.
constexpr const char* kServerXml = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)xml";

// One recorded Notify call. A replaces of 0 asks for a new notification, answered is the id the
// server gave back, and actions is a flat list alternating key and label.
struct NotifyCall {
  std::string app;
  uint32_t replaces = 0;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  uint32_t answered = 0;
};

// Hands out ids from 100; a replaced notification keeps its id.
struct FakeNotificationServer {
  // The mutex, the list and the counter are declared before service because its handler uses them:
  // they are built before it and destroyed after it.
  std::mutex mu;
  std::vector<NotifyCall> calls;
  uint32_t next_id = 100;
  FakeDbusService service{"org.freedesktop.Notifications", "/org/freedesktop/Notifications", kServerXml,
                          [this](const std::string& method, GVariant* params, GDBusMethodInvocation* call) {
                            if (method == "GetCapabilities") {
                              // Announcing "body-markup" tells clients that tags in a body are
                              // interpreted, so literal text has to arrive escaped.
                              const gchar* caps[] = {"body", "body-markup", "actions", nullptr};
                              g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
                            } else if (method == "Notify") {
                              NotifyCall c;
                              const gchar *app, *icon, *summary, *body;
                              GVariantIter* actions;
                              GVariant* hints;
                              gint timeout;
                              // The "&s" strings are borrowed from params and copied into c below,
                              // while the actions iterator and hints are owned here and must be
                              // released.
                              g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &c.replaces, &icon, &summary, &body,
                                            &actions, &hints, &timeout);
                              c.app = app;
                              c.summary = summary;
                              c.body = body;
                              const gchar* a;
                              while (g_variant_iter_next(actions, "&s", &a)) c.actions.emplace_back(a);
                              g_variant_iter_free(actions);
                              g_variant_unref(hints);
                              // The lock also covers the reply. Once count() shows a call, its
                              // answer is already queued on this connection, ahead of any signal
                              // the test emits next, so the client learns the id before a click
                              // names it.
                              std::lock_guard<std::mutex> lock(mu);
                              // New notifications get 100, 101 and so on. A call that replaces 100
                              // is answered with 100 and uses up no new id.
                              c.answered = c.replaces ? c.replaces : next_id++;
                              calls.push_back(c);
                              g_dbus_method_invocation_return_value(call, g_variant_new("(u)", c.answered));
                            } else if (method == "GetServerInformation") {
                              g_dbus_method_invocation_return_value(call,
                                                                    g_variant_new("(ssss)", "fake", "bv", "1", "1.2"));
                            } else {
                              g_dbus_method_invocation_return_value(call, nullptr);
                            }
                          }};
  size_t count() {
    std::lock_guard<std::mutex> lock(mu);
    return calls.size();
  }
  NotifyCall at(size_t i) {
    std::lock_guard<std::mutex> lock(mu);
    // Returns a copy, so the test can read it without the lock. An index past the end throws,
    // which is why the test waits for the count first.
    return calls.at(i);
  }
};

struct RecordingSink final : EventSink {
  std::mutex mu;
  std::vector<std::string> navigations;
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard<std::mutex> lock(mu);
    // Events other than navigate are dropped, so the size of the list is the number of clicks that
    // led somewhere.
    if (event == "navigate") navigations.push_back(std::move(payload));
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mu);
    return navigations;
  }
};

SseFrame finished_reply(std::string thread, std::string text) {
  SseFrame f;
  f.type = "message";
  f.thread_id = std::move(thread);
  f.title = "Ann";
  f.data = OrderedJson{{"text", std::move(text)}, {"done", true}};
  return f;
}

// Two threads take part. This one stays inside desktop.run, and its main context also answers for
// the fake server, while the stream thread plays the scenario and polls for results.
TEST(NotificationsOverDbus, ShowReplaceAndClickBack) {
  FakeNotificationServer server;
  RecordingSink page;
  // The throttle is passed by advancing this clock, so the test does not sleep through it.
  auto clock = std::make_shared<testing::HandClock>();
  platform::GtkPlatform desktop({"com.brivane.test.notify", {"bv_test_desktop_dbus"}});
  NotifyService::Deps deps;
  deps.desktop = &desktop;
  deps.page = &page;
  deps.clock = clock;
  auto service = std::make_shared<NotifyService>(std::move(deps));
  // Starts as an error, so the check at the end fails if the callback never ran.
  Status registered = Error("not run");
  std::thread stream;

  const int code = desktop.run([&] {
    // Done before the stream thread starts, so the action handling is in place before the first
    // notification can be clicked.
    registered = service->register_notification_actions();
    stream = std::thread([&] {
      // A failed ASSERT returns from the lambda early. The destructor asks the loop to exit on
      // that path too; otherwise desktop.run would not return and the test would hang.
      struct EndLoop {
        platform::GtkPlatform& d;
        ~EndLoop() { d.request_exit(0); }
      } end{desktop};

      // A finished reply, from this (the stream's) thread.
      service->on_live_frame(finished_reply("room:42", "<b>hi</b> & <a href='x'>bye</a>"));
      ASSERT_TRUE(wait_until([&] { return server.count() == 1; }));
      NotifyCall reply = server.at(0);
      EXPECT_EQ(reply.app, "Brivane");
      EXPECT_EQ(reply.replaces, 0u);
      EXPECT_EQ(reply.summary, "Ann · 新消息");
      // The tags must reach the server as visible text, so "<b>" becomes "&lt;b&gt;" and the
      // quotes become "&apos;".
      EXPECT_EQ(reply.body, "&lt;b&gt;hi&lt;/b&gt; &amp; &lt;a href=&apos;x&apos;&gt;bye&lt;/a&gt;");
      // The list holds key and label pairs, so one action takes two entries. The key "default"
      // stands for a click on the notification itself.
      ASSERT_GE(reply.actions.size(), 2u);
      EXPECT_EQ(reply.actions[0], "default");

      SseFrame approval;
      approval.type = "approval_new";
      approval.data = OrderedJson{
          {"approval", {{"id", "ap-1"}, {"agent_name", "Aria"}, {"action", "deploy"}, {"payload_preview", "v2"}}}};
      service->on_live_frame(approval);
      ASSERT_TRUE(wait_until([&] { return server.count() == 2; }));
      EXPECT_EQ(server.at(1).summary, "审批请求 · deploy");
      EXPECT_EQ(server.at(1).body, "Aria 请求执行 v2");
      // Clicks are reported by the server's id, here 101, since the first reply took 100.
      const uint32_t approval_sid = server.at(1).answered;

      // The same thread again after the throttle: replaces the first one.
      clock->advance(Millis{5000});
      service->on_live_frame(finished_reply("room:42", "again"));
      ASSERT_TRUE(wait_until([&] { return server.count() == 3; }));
      // The first reply was answered with 100, so this call must ask to replace 100. The server
      // answers 100 again, and reply.answered stays usable for the click below.
      EXPECT_EQ(server.at(2).replaces, reply.answered);

      service->show_tray_hint();
      ASSERT_TRUE(wait_until([&] { return server.count() == 4; }));
      EXPECT_EQ(server.at(3).summary, "Brivane");
      EXPECT_EQ(server.at(3).body, "已最小化到托盘，应用仍在接收消息");
      // The replacement used up no id, so the hint gets 102.
      const uint32_t hint_sid = server.at(3).answered;

      // Clicks: the server reports them by its own ids.
      server.service.emit("ActionInvoked", g_variant_new("(us)", approval_sid, "default"));
      // Waiting for this click before sending the next fixes the order of the two entries compared
      // below.
      ASSERT_TRUE(wait_until([&] { return page.seen().size() == 1; }));
      server.service.emit("ActionInvoked", g_variant_new("(us)", reply.answered, "default"));
      ASSERT_TRUE(wait_until([&] { return page.seen().size() == 2; }));
      EXPECT_EQ(page.seen()[0], R"({"to":"/approvals"})");
      // The colon in "room:42" has to be percent-encoded as %3A inside the query.
      EXPECT_EQ(page.seen()[1], R"({"to":"/messages?thread=room%3A42"})");

      // Ignored: the hint (no route), another action key, and a click faked
      // by another peer on the bus, sent to everyone or to us alone.
      server.service.emit("ActionInvoked", g_variant_new("(us)", hint_sid, "default"));
      server.service.emit("ActionInvoked", g_variant_new("(us)", approval_sid, "other"));
      // The bus stamps each message with its sender's unique name, so a signal with the same path,
      // interface and member can still be told apart from the server's own.
      GDBusConnection* intruder = testing::new_bus_peer();
      GDBusConnection* ours = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      for (const char* dest : {static_cast<const char*>(nullptr), g_dbus_connection_get_unique_name(ours)}) {
        g_dbus_connection_emit_signal(intruder, dest, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "ActionInvoked", g_variant_new("(us)", approval_sid, "default"), nullptr);
      }
      g_dbus_connection_flush_sync(intruder, nullptr, nullptr);
      g_object_unref(ours);
      g_object_unref(intruder);

      // Closed by the server: the next one of that thread is a new one.
      server.service.emit("NotificationClosed", g_variant_new("(uu)", reply.answered, 2u));
      // Signals from one sender arrive in order, so once this click is seen, the server's earlier
      // clicks and the close have been delivered too.
      server.service.emit("ActionInvoked", g_variant_new("(us)", approval_sid, "default"));  // a marker
      // Accepting more than three lets an unwanted extra click reach the check below, which
      // explains itself.
      ASSERT_TRUE(wait_until([&] { return page.seen().size() >= 3; }));
      // The other peer's signals have no fixed order relative to the server's, so the pause gives
      // a late one time to show up.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(page.seen().size(), 3u) << "only the marker click may follow";
      clock->advance(Millis{5000});
      service->on_live_frame(finished_reply("room:42", "third"));
      ASSERT_TRUE(wait_until([&] { return server.count() == 5; }));
      // The close ended the thread's earlier notification, so there is no id to replace and the
      // call asks for a new one.
      EXPECT_EQ(server.at(4).replaces, 0u);
    });
  });
  // The exit request comes from the thread's last step, so the loop can end slightly before the
  // thread does. Joining here keeps the locals it refers to alive until it is done.
  if (stream.joinable()) stream.join();
  EXPECT_TRUE(registered.ok());
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace bv
