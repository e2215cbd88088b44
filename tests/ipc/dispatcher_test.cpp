// The bridge: names, argument rules and their exact refusal texts, modes.

#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "common/loopback_server.h"
#include "fixture.h"
#include "ipc/command_table.h"

namespace bv::testing {
namespace {

// Pins down how a command's name and JSON argument text become either an answer or a refusal, down
// to the exact wording. A table of cases goes through call(), and separate tests cover oversized,
// deeply nested and malformed input. Others use handle() directly, where an unknown name returns
// false and Sync commands answer before the return, or build a Dispatcher on an empty context. The
// last test blocks 32 avatar fetches on a silent server and shows that other commands still
// answer. Because whole texts are compared, a changed wording in the bridge needs a changed
// expectation here.
struct ArgCase {
  const char* command;
  // JSON text as the page would send it, handed over unparsed, so the spelling of a number such as
  // 1.0 or 2e3 reaches the bridge intact.
  const char* args;
  bool ok;
  const char* text;  // the refusal text (ok == false), or the answer (ok == true; "" = not checked)
};

// A decimal point or an exponent makes a number a float even when it is whole, so 2e3 is refused
// as 2000.0. A bad element inside an array is reported under the outer argument: [5] in messages
// names messages. The store stays empty, since no ingest row succeeds, so the successful message
// reads and searches answer []. The smallest signed value, -2^63, is accepted, while 2^63 is one
// past the largest.
const ArgCase kCases[] = {
    // missing keys, first in reading order decides
    {"room_messages_recent", "{}", false,
     "invalid args `roomId` for command `room_messages_recent`: command room_messages_recent missing required key "
     "roomId"},
    {"room_messages_recent", R"({"roomId":"r"})", false,
     "invalid args `limit` for command `room_messages_recent`: command room_messages_recent missing required key "
     "limit"},
    {"fake_thinking_start", R"({"agentName":"a"})", false,
     "invalid args `threadId` for command `fake_thinking_start`: command fake_thinking_start missing required key "
     "threadId"},
    {"conv_messages_ingest", "{}", false,
     "invalid args `messages` for command `conv_messages_ingest`: command conv_messages_ingest missing required key "
     "messages"},
    // null where a value is required
    {"room_messages_recent", R"({"roomId":null,"limit":1})", false,
     "invalid args `roomId` for command `room_messages_recent`: invalid type: null, expected a string"},
    {"token_set", R"({"token":null})", false,
     "invalid args `token` for command `token_set`: invalid type: null, expected a string"},
    // wrong types
    {"room_messages_recent", R"({"roomId":5,"limit":1})", false,
     "invalid args `roomId` for command `room_messages_recent`: invalid type: integer `5`, expected a string"},
    {"room_messages_recent", R"({"roomId":"r","limit":"5"})", false,
     "invalid args `limit` for command `room_messages_recent`: invalid type: string \"5\", expected u64"},
    {"log_tail", R"({"lines":true})", false,
     "invalid args `lines` for command `log_tail`: invalid type: boolean `true`, expected u64"},
    {"update_check", R"({"manual":"true"})", false,
     "invalid args `manual` for command `update_check`: invalid type: string \"true\", expected a boolean"},
    {"conv_messages_ingest", R"({"messages":{}})", false,
     "invalid args `messages` for command `conv_messages_ingest`: invalid type: map, expected a sequence"},
    {"room_messages_ingest", R"({"roomId":"r","messages":[5]})", false,
     "invalid args `messages` for command `room_messages_ingest`: invalid type: integer `5`, expected struct "
     "RoomMsgDto"},
    {"room_messages_ingest", R"({"roomId":"r","messages":[{"seq":1}]})", false,
     "invalid args `messages` for command `room_messages_ingest`: missing field `id`"},
    // floats for integers
    {"room_messages_recent", R"({"roomId":"r","limit":2.5})", false,
     "invalid args `limit` for command `room_messages_recent`: invalid type: floating point `2.5`, expected u64"},
    {"room_messages_recent", R"({"roomId":"r","limit":1.0})", false,
     "invalid args `limit` for command `room_messages_recent`: invalid type: floating point `1.0`, expected u64"},
    {"room_messages_before", R"({"roomId":"r","beforeSeq":2e3,"limit":1})", false,
     "invalid args `beforeSeq` for command `room_messages_before`: invalid type: floating point `2000.0`, expected "
     "i64"},
    // negative for unsigned
    {"room_messages_recent", R"({"roomId":"r","limit":-1})", false,
     "invalid args `limit` for command `room_messages_recent`: invalid value: integer `-1`, expected u64"},
    {"search_messages", R"({"accountId":"a","kw":"x","limit":-1})", false,
     "invalid args `limit` for command `search_messages`: invalid value: integer `-1`, expected u64"},
    // 2^63: fits unsigned, not signed 64-bit; 2^64 is no integer any more
    {"room_messages_recent", R"({"roomId":"r","limit":9223372036854775808})", true, "[]"},
    {"room_messages_before", R"({"roomId":"r","beforeSeq":9223372036854775808,"limit":1})", false,
     "invalid args `beforeSeq` for command `room_messages_before`: invalid value: integer `9223372036854775808`, "
     "expected i64"},
    {"room_messages_before", R"({"roomId":"r","beforeSeq":-9223372036854775808,"limit":1})", true, "[]"},
    {"room_messages_recent", R"({"roomId":"r","limit":18446744073709551616})", false,
     "invalid args `limit` for command `room_messages_recent`: invalid type: floating point `1.8446744073709552e+19`, "
     "expected u64"},
    {"download_start", R"({"url":"http://x/a","size":9223372036854775808})", false,
     "invalid args `size` for command `download_start`: invalid value: integer `9223372036854775808`, expected i64"},
    // extra keys are ignored; optional keys may be absent or null
    {"room_messages_recent", R"({"roomId":"r","limit":3,"extra":{"x":[1]}})", true, "[]"},
    {"search_messages", R"({"accountId":"a","kw":"x"})", true, "[]"},
    {"search_messages", R"({"accountId":"a","kw":"x","limit":null})", true, "[]"},
    {"active_thread_set", R"({"threadId":null})", true, "null"},
    {"active_thread_set", "{}", true, "null"},
    {"log_append", R"({"level":"info","module":"m","message":"x","fields":null})", true, "null"},
    // an argument of any JSON value
    {"log_append", R"({"level":"info","module":"m","message":"x","fields":[1,"a"]})", true, "null"},
    // the order of reading: module before message
    {"log_append", R"({"level":"info","message":1})", false,
     "invalid args `module` for command `log_append`: command log_append missing required key module"},
    // unknown names, byte for byte with case
    {"messages_before", "{}", false, "Command messages_before not found"},
    {"Stream_Status", "{}", false, "Command Stream_Status not found"},
    {"conversation_cloud_expired", "{}", false, "Command conversation_cloud_expired not found"},
};

TEST(Dispatcher, ArgumentCasesAnswerTheExactTexts) {
  Harness h;
  // One Harness serves all rows, so a row must not depend on, or disturb, what another stored.
  for (const auto& c : kCases) {
    auto [ok, text] = h.call(c.command, c.args);
    EXPECT_EQ(ok, c.ok) << c.command << " " << c.args << " -> " << text;
    if (!c.ok || *c.text) {
      EXPECT_EQ(text, c.text) << c.command << " " << c.args;
    }
  }
}

TEST(Dispatcher, DeeplyNestedArgumentsAreRefusedWithAClearText) {
  Harness h;
  // 100000 opening brackets could exhaust the stack of a parser that recurses once per level, so
  // the depth limit has to act before such recursion goes far.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::pair<const char*, std::string> cases[] = {
      {"log_append", R"({"level":"info","module":"m","message":"x","fields":)" + deep + "}"},
      {"room_messages_ingest", R"({"roomId":"r","messages":[{"id":"m1","seq":1,"extra":)" + deep + "}]}"},
  };
  for (const auto& [command, args] : cases) {
    auto [ok, text] = h.call(command, args);
    EXPECT_FALSE(ok);
    // The refusal names the command but no argument, unlike the kCases texts about a single value:
    // the argument text is refused as a whole.
    EXPECT_EQ(text, "invalid args for command `" + std::string(command) + "`: JSON nested deeper than 256 levels");
  }
  // Nesting a real page would use still passes.
  const std::string fine = std::string(50, '[') + std::string(50, ']');
  EXPECT_TRUE(h.call("log_append", R"({"level":"info","module":"m","message":"x","fields":)" + fine + "}").first);
}

TEST(Dispatcher, ArgumentsThatAreNotJsonTextSaySoWithoutQuotingThem) {
  Harness h;
  const std::string prefix = "invalid args for command `log_append`: ";
  // Offsets count from zero. In the first text 41 bytes come before \xff; in the second the escape
  // ends at byte 45, and the quote at 46 stands where the second half of the surrogate pair
  // should. The cut-off text is nine bytes long, so it fails at byte 9, its end. 1e400 is valid
  // JSON grammar but too large for a double, hence its own text.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"level\":\"info\",\"module\":\"m\",\"message\":\"a\xff\"}",
       "the arguments are not JSON text: invalid UTF-8 at byte 41"},
      {"{\"level\":\"info\",\"module\":\"m\",\"message\":\"\\ud800\"}",
       "the arguments are not JSON text: syntax error at byte 46"},
      {"{\"level\":\"info\",\"module\":\"m\",\"message\":\"x\",\"fields\":1e400}",
       "the arguments are not JSON text: number out of range"},
      {"{\"level\":\"info\",\"module\":\"m\",\"message\":\"x\",\"fields\":1" + std::string(100000, '0') + "e9999}",
       "the arguments are not JSON text: number out of range"},
      {"{\"level\":", "the arguments are not JSON text: syntax error at byte 9"},
      {"[1,2]", "the arguments are not a JSON object"},
  };
  for (const auto& [args, text] : cases) {
    auto [ok, answer] = h.call("log_append", args);
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, prefix + text) << args.substr(0, 80);
  }
  // A value of the wrong type is quoted by its head only.
  auto [ok, answer] = h.call("room_messages_recent", R"({"roomId":"r","limit":")" + std::string(1 << 20, '7') + "\"}");
  EXPECT_FALSE(ok);
  // 1 << 20 is 1048576, the size given in the text; the first 48 sevens are shown, then the
  // closing quote and an ellipsis (U+2026). The refusal therefore stays short even for an argument
  // of a megabyte.
  EXPECT_EQ(answer, "invalid args `limit` for command `room_messages_recent`: invalid type: string \"" +
                        std::string(48, '7') + "\"\u2026 (1048576 bytes), expected u64");
}

TEST(Dispatcher, TableHoldsTheTwentyNineCommandsWithTheirModes) {
  std::set<std::string> sync, all;
  for (const auto& desc : ipc::command_table()) {
    all.insert(std::string(desc.name));
    // The other 24 commands may answer after handle() has returned, so callers have to wait for
    // them.
    if (desc.mode == ipc::Mode::Sync) sync.insert(std::string(desc.name));
  }
  // A new command changes this count, and a new Sync command also the list below.
  EXPECT_EQ(all.size(), 29u);
  EXPECT_EQ(sync, (std::set<std::string>{"log_tail", "log_append", "log_open_dir", "fake_thinking_start",
                                         "fake_thinking_stop"}));
}

TEST(Dispatcher, HandleRefusesUnknownNamesWithoutAnswering) {
  Harness h;
  bool answered = false;
  // handle() leaves the answer for an unknown name to its caller; dispatch(), used by call(),
  // answers with the not found text instead.
  EXPECT_FALSE(h.dispatcher->handle({"nope", "{}", "main", ""}, [&](bool, std::string) { answered = true; }));
  EXPECT_FALSE(answered);
}

TEST(Dispatcher, SyncCommandsAnswerBeforeHandleReturns) {
  Harness h;
  // A plain bool and no wait are enough only because the callback has finished by the time
  // handle() returns.
  bool answered = false;
  ASSERT_TRUE(h.dispatcher->handle({"fake_thinking_stop", R"({"threadId":"t"})", "main", ""},
                                   [&](bool ok, const std::string& text) { answered = ok && text == "null"; }));
  EXPECT_TRUE(answered);
  EXPECT_EQ(h.thinking->calls, std::vector<std::string>{"stop:t"});
}

TEST(Dispatcher, MissingStateIsRefusedWithTheStateText) {
  Harness h;
  // No service is set in this context, so a command that reaches for its state is refused.
  auto bare = std::make_shared<ipc::CommandContext>();
  ipc::Dispatcher d(bare);
  std::promise<std::string> p;
  d.dispatch({"boot_status", "{}", "main", ""}, [&](bool, std::string t) { p.set_value(t); });
  EXPECT_EQ(p.get_future().get(), "state not registered for argument `state` of command `boot_status`");
  // The argument before the state is read first.
  std::promise<std::string> q;
  // Both the token and the state are absent here, and the text names the token.
  d.dispatch({"token_set", "{}", "main", ""}, [&](bool, std::string t) { q.set_value(t); });
  EXPECT_EQ(q.get_future().get(),
            "invalid args `token` for command `token_set`: command token_set missing required key token");
}

TEST(Dispatcher, NetworkWaitsDoNotHoldBackOtherCommands) {
  Harness h;
  h.stream->set_account("acc1");
  // Fetches that would wait far longer than the test runs: only hang_up ends them.
  h.ctx->avatar.request_timeout = std::chrono::minutes(10);
  // A host that takes every request and never answers.
  LoopbackServer host([](const HttpRequest&, Conn& c) { c.hold(); });
  auto url = [&](int i) { return host.url("/a" + std::to_string(i) + ".png"); };
  std::vector<std::future<std::pair<bool, std::string>>> slow;
  // call() blocks until its answer, so each fetch waits on a thread of its own.
  for (int i = 0; i < 32; ++i)
    slow.push_back(
        std::async(std::launch::async, [&, i] { return h.call("avatar_cache", R"({"url":")" + url(i) + R"("})"); }));
  // Every fetch is under way, each holding a worker: more than the pool began with.
  for (int i = 0; i < 6000 && host.request_count() < 32; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The poll above gives up after 6000 waits of 10 ms, about a minute, so a pool that stops short
  // of 32 fails here instead of hanging.
  EXPECT_EQ(host.request_count(), 32u);
  // None has ended yet, so the calls below really compete with 32 waiting fetches.
  EXPECT_EQ(host.open_now(), 32);
  // A message read, a search and the ordered lane still answer while they wait.
  auto read = std::async(std::launch::async,
                         [&] { return h.call("conv_messages_recent", R"({"conversationId":"c1","limit":5})"); });
  auto search =
      std::async(std::launch::async, [&] { return h.call("search_messages", R"({"accountId":"acc1","kw":"x"})"); });
  auto token = std::async(std::launch::async, [&] { return h.call("token_set", R"({"token":"t"})"); });
  for (auto* f : {&read, &search, &token}) {
    // 60 seconds is far below the ten-minute request timeout, so an answer in time cannot be owed
    // to fetches that expired.
    ASSERT_EQ(f->wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(f->get().first);
  }
  // A zero wait only polls. Timeout means the fetch is still pending, which shows that the three
  // answers came first.
  for (auto& f : slow) EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  host.release();  // ends every held connection: the waiting fetches fail at once
  // This has to follow release(): before it, get() would block until the request timeout.
  for (auto& f : slow) EXPECT_FALSE(f.get().first);
}

}  // namespace
}  // namespace bv::testing
