// Log commands: the tail against tail -n, the page's log lines.
#include <sys/time.h>

#include "core/log/log.h"
#include "fixture.h"
#include "ipc/log_files.h"

namespace bv::testing {
namespace {

// Records every event of the process (the test program's only subscriber).
struct Capture final : log::Subscriber {
  // Owned copies of one event, so a test can inspect it after the logging call has returned.
  struct Ev {
    log::Level level;
    std::string target, message;
    log::Fields fields;
  };
  bool enabled(log::Level, std::string_view) const override { return true; }
  // The target and message arrive as views that need not outlive the call, so both are copied into
  // strings. The lock keeps the list whole when one thread logs while another calls take().
  void event(log::Level level, std::string_view target, std::string_view message, const log::Fields& f) override {
    std::lock_guard<std::mutex> l(mu);
    events.push_back({level, std::string(target), std::string(message), f});
  }
  // Hands over the recorded events and leaves an empty list behind. Calling it just before the
  // action under test discards earlier events, so the indexes checked afterwards start at that
  // action.
  std::vector<Ev> take() {
    std::lock_guard<std::mutex> l(mu);
    return std::exchange(events, {});
  }
  std::mutex mu;
  std::vector<Ev> events;
};

// The first call creates and installs the subscriber, and later calls return the same one. It is
// never deleted, so code that logs during process exit still finds it alive.
Capture& capture() {
  static Capture* c = [] {
    auto* c = new Capture();
    log::install(c);
    return c;
  }();
  return *c;
}

// Sets access and modification time alike, in whole seconds. The result is not checked, so the
// file has to exist before this is called.
void set_mtime(const std::filesystem::path& p, time_t secs) {
  timeval tv[2] = {{secs, 0}, {secs, 0}};
  ::utimes(p.c_str(), tv);
}

TEST(LogTail, EqualsTailOfTheNewestFile) {
  Harness h;
  const auto logs = h.app_dir / "logs";
  std::string content;
  // 2100 lines is more than the 2000 the command will return, and the multi-byte characters make
  // byte and character counts differ.
  for (int i = 1; i <= 2100; ++i) content += "2025-03-02T00:00:00Z  INFO line " + std::to_string(i) + " 日志\n";
  write_file(logs / "bv.log.2025-03-02", content);
  write_file(logs / "bv.log.2025-03-01", "older\n");
  write_file(logs / "bv.logs", "never\n");
  write_file(logs / "notes.txt", "never\n");
  set_mtime(logs / "bv.log.2025-03-02", 1'700'000'000);
  set_mtime(logs / "bv.log.2025-03-01", 1'600'000'000);
  // The two names that must not match get the latest times, so a choice made by time alone would
  // answer "never".
  set_mtime(logs / "bv.logs", 1'800'000'000);
  set_mtime(logs / "notes.txt", 1'800'000'000);

  for (uint64_t n : {1, 2, 3, 17, 500, 2000}) {
    auto expected = run_output("tail -n " + std::to_string(n) + " '" + (logs / "bv.log.2025-03-02").string() + "'");
    expected.pop_back();  // the final line feed
    // The answer carries no final line feed, unlike the output of tail, which is why one was
    // removed above.
    EXPECT_EQ(h.ok("log_tail", R"({"lines":)" + std::to_string(n) + "}"), expected) << n;
  }
  auto last = run_output("tail -n 1 '" + (logs / "bv.log.2025-03-02").string() + "'");
  last.pop_back();
  // Zero lines is raised to one.
  EXPECT_EQ(h.ok("log_tail", R"({"lines":0})"), last);
  auto two_thousand = h.ok("log_tail", R"({"lines":5000})").get<std::string>();
  // A request for 5000 is cut to 2000 lines. They are joined by 1999 line feeds because the last
  // has none.
  EXPECT_EQ(std::count(two_thousand.begin(), two_thousand.end(), '\n'), 1999);

  // by time, not by name
  set_mtime(logs / "bv.log.2025-03-01", 1'750'000'000);
  EXPECT_EQ(h.ok("log_tail", R"({"lines":200})"), "older");
}

TEST(LogTail, LineEndingsAbsenceAndBadText) {
  Harness h;
  const auto logs = h.app_dir / "logs";
  EXPECT_EQ(h.ok("log_tail", R"({"lines":5})"), "");  // no folder
  std::filesystem::create_directories(logs);
  EXPECT_EQ(h.ok("log_tail", R"({"lines":5})"), "");  // no log file
  write_file(logs / "bv.log", "a\r\nb\r\nc");
  EXPECT_EQ(h.ok("log_tail", R"({"lines":200})"), "a\nb\nc");
  // The bytes 0xFF and 0xFE cannot occur in UTF-8. The whole call fails on them, rather than
  // skipping or replacing the bad line.
  write_file(logs / "bv.log", "a\n\xff\xfe\nc\n");
  EXPECT_EQ(h.call("log_tail", R"({"lines":200})"),
            std::make_pair(false, std::string("stream did not contain valid UTF-8")));
}

TEST(LogAppend, LevelsFieldsAndNoForgedLines) {
  Harness h;
  // Drops whatever was logged earlier, so ev[0] is the first append below.
  capture().take();
  h.ok("log_append", R"({"level":"Warning","module":"api","message":"boom","fields":{"b":1,"a":{"d":2,"c":3}}})");
  // A level name that is not recognised is logged as Info, as ev[1] shows.
  h.ok("log_append", R"({"level":"fatal","module":"m","message":"x"})");
  h.ok("log_append", R"({"level":"ERROR","module":"m","message":"x"})");
  h.ok("log_append", R"({"level":"debug","module":"m","message":"x"})");
  h.ok(
      "log_append",
      R"({"level":"info","module":"m\nINFO forged","message":"one\r\n2025-01-01T00:00:00Z ERROR forged","fields":{"k":"v\nw"}})");
  auto ev = capture().take();
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[0].level, log::Level::Warn);
  EXPECT_EQ(ev[0].target, "frontend");
  EXPECT_EQ(ev[0].message, "");
  ASSERT_EQ(ev[0].fields.size(), 2u);
  EXPECT_EQ(ev[0].fields[0].name, "module");
  EXPECT_EQ(ev[0].fields[0].value, "api");
  EXPECT_EQ(ev[0].fields[1].name, "line");
  // Keys are sorted at every depth: b, a{d, c} comes back as a{c, d}, b, appended to the message
  // after a space.
  EXPECT_EQ(ev[0].fields[1].value, R"(boom {"a":{"c":3,"d":2},"b":1})");
  EXPECT_EQ(ev[1].level, log::Level::Info);
  // With no fields given, an empty object still follows the message.
  EXPECT_EQ(ev[1].fields[1].value, "x {}");
  EXPECT_EQ(ev[2].level, log::Level::Error);
  EXPECT_EQ(ev[3].level, log::Level::Debug);
  // A raw line break inside a value would start a new line in the log and could pass for a
  // separate entry.
  for (const auto& f : ev[4].fields) EXPECT_EQ(f.value.find_first_of("\r\n"), std::string::npos) << f.value;
  EXPECT_EQ(ev[4].fields[0].value, "m\\nINFO forged");
  // The breaks in the message become visible backslash sequences. The one inside k is already
  // escaped by the JSON encoding and is not escaped a second time.
  EXPECT_EQ(ev[4].fields[1].value, R"(one\r\n2025-01-01T00:00:00Z ERROR forged {"k":"v\nw"})");
}

TEST(LogOpenDir, CreatesAndOpensTheFolder) {
  Harness h;
  const auto logs = h.app_dir / "logs";
  EXPECT_EQ(h.ok("log_open_dir"), logs.string());
  EXPECT_TRUE(std::filesystem::is_directory(logs));
  EXPECT_EQ(h.desktop.opened(), std::vector<std::string>{"path:" + logs.string()});

  FakeDesktop p({}, "no home");
  // One fake serves both roles, and its folder lookup fails with "no home". Both commands must
  // pass that text on unchanged.
  h.ctx->data_folder = &p;
  h.ctx->opener = &p;
  EXPECT_EQ(h.call("log_open_dir"), std::make_pair(false, std::string("no home")));
  EXPECT_EQ(h.call("log_tail", R"({"lines":1})"), std::make_pair(false, std::string("no home")));
}

// No file manager: the path is still the answer, and the log says why
// nothing opened.
TEST(LogOpenDir, AnswersThePathAndLogsAnOpenerThatFails) {
  struct NoFileManager final : PathOpener {
    Status open_path(const std::filesystem::path&) override { return Error("no file manager"); }
  } opener;
  Harness h;
  h.ctx->opener = &opener;
  capture().take();
  const auto logs = h.app_dir / "logs";
  EXPECT_EQ(h.ok("log_open_dir"), logs.string());
  auto ev = capture().take();
  // Other parts of the program may log during the call, so only events of this target are kept
  // before counting.
  std::erase_if(ev, [](const Capture::Ev& e) { return e.target != "brivane_windows::ipc"; });
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].level, log::Level::Warn);
  EXPECT_EQ(ev[0].message, "log folder not opened: no file manager");
  ASSERT_EQ(ev[0].fields.size(), 1u);
  EXPECT_EQ(ev[0].fields[0].value, logs.string());
}

}  // namespace
}  // namespace bv::testing
