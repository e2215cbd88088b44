/*
 * Checks logging from the text of a single line up to the setup of a whole process: layout, level
 * filter, removal of old files, the file sink, and both ways of installing a subscriber. The sink
 * tests push lines with chosen time stamps and read the files only after a drain or shutdown,
 * because a pushed line is queued first and written later. Setup that succeeds happens in a child
 * process, and the parent judges it by exit code, log files or piped output.
 */
#include "app/logging/logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "app/logging/filter.h"
#include "app/logging/format.h"
#include "common/temp_dir.h"
#include "core/log/log.h"
#include "core/panic.h"

namespace bv::app::logging {
namespace {

namespace fs = std::filesystem;

using bv::testing::TempDir;
using bv::testing::read_file;

// Level names are padded on the left to five characters, hence two blanks before INFO. An empty
// message leaves no gap before the first field. Masking goes by the field's name, ignoring case
// and accepting a prefix as in Client_Secret, but "secrets" is a different name and keeps its
// value.
TEST(FormatTest, LineLayout) {
  // 1740816930 seconds after the epoch is 08:15:30 UTC on 2025-03-01, and the remaining 123456
  // microseconds become the six decimals.
  auto t = std::chrono::system_clock::time_point(std::chrono::microseconds(1740816930123456LL));
  std::string line =
      format_line(t, log::Level::Info, "brivane_windows::db", "opened", {{"path", "/x"}, {"n", "3"}}, false);
  EXPECT_EQ(line, "2025-03-01T08:15:30.123456Z  INFO brivane_windows::db: opened path=/x n=3\n");
  std::regex layout(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (ERROR| WARN| INFO|DEBUG|TRACE) [^ ]+: .*\n$)");
  for (auto lvl : {log::Level::Error, log::Level::Warn, log::Level::Debug, log::Level::Trace})
    EXPECT_TRUE(std::regex_match(format_line(std::chrono::system_clock::now(), lvl, "t", "m", {}, false), layout));
  EXPECT_EQ(utc_date(t), "2025-03-01");
  EXPECT_EQ(format_line(t, log::Level::Warn, "frontend", "", {{"module", "app"}, {"line", "start {}"}}, false),
            "2025-03-01T08:15:30.123456Z  WARN frontend: module=app line=start {}\n");
  // Fields named for a secret never show their value, blanks and all.
  EXPECT_EQ(
      format_line(t, log::Level::Info, "t", "m",
                  {{"secret", "two words"}, {"Client_Secret", "x y"}, {"db_passwd", "p w"}, {"secrets", "3"}}, false),
      "2025-03-01T08:15:30.123456Z  INFO t: m secret=*** Client_Secret=*** db_passwd=*** secrets=3\n");
}

// The most specific directive wins, so db=error applies although its parent is off. A target
// covers its children only across "::": sse=debug reaches sse::probe but not sser, which falls
// back to warn. A bare target without a level lets everything through, down to Trace.
TEST(FilterTest, Directives) {
  struct Case {
    const char* text;
    log::Level level;
    const char* target;
    bool enabled;
  };
  const Case cases[] = {
      {"info", log::Level::Info, "a", true},
      {"info", log::Level::Debug, "a", false},
      {"warn,brivane_windows::sse=debug", log::Level::Debug, "brivane_windows::sse", true},
      {"warn,brivane_windows::sse=debug", log::Level::Debug, "brivane_windows::sse::probe", true},
      {"warn,brivane_windows::sse=debug", log::Level::Debug, "brivane_windows::sser", false},
      {"warn,brivane_windows::sse=debug", log::Level::Info, "brivane_windows::db", false},
      {"brivane_windows=off,brivane_windows::db=error", log::Level::Error, "brivane_windows::db", true},
      {"brivane_windows=off,brivane_windows::db=error", log::Level::Error, "brivane_windows::sse", false},
      {"frontend", log::Level::Trace, "frontend", true},
  };
  for (const auto& c : cases) {
    auto f = LevelFilter::parse(c.text);
    // A refused text gives an empty result, so this must hold before f is used.
    ASSERT_TRUE(f) << c.text;
    EXPECT_EQ(f->enabled(c.level, c.target), c.enabled) << c.text << " " << c.target;
  }
  for (const char* bad : {"", "a=loud", "a=b", "x y", ",,", "=info", "a::b=1"})
    EXPECT_FALSE(LevelFilter::parse(bad)) << bad;
  // A filter built without any text behaves like "info".
  LevelFilter fallback;
  EXPECT_TRUE(fallback.enabled(log::Level::Info, "x"));
  EXPECT_FALSE(fallback.enabled(log::Level::Debug, "x"));
}

// Removal needs both a matching name and an old enough file. The ages of eight and six days lie on
// either side of the limit. Containing "bv.log" is not enough for a match: x-bv.log.bak goes, but
// my.bv.log stays.
TEST(RemoveOldLogsTest, NameAndAgeRule) {
  TempDir dir{"bv-logging"};
  auto now = std::chrono::system_clock::now();
  auto old = now - std::chrono::hours(24 * 8);
  auto recent = now - std::chrono::hours(24 * 6);
  struct Entry {
    const char* name;
    bool old;
    bool stays;
  };
  const Entry entries[] = {
      {"bv.log.2020-01-01", true, false}, {"bv.log", true, false},   {"x-bv.log.bak", true, false},
      {"notes.txt", true, true},          {"bv.lo", true, true},     {"bv.log.2026-12-16", false, true},
      {"bv.logger", true, false},         {"my.bv.log", true, true},
  };
  for (const auto& e : entries) {
    fs::path p = dir.path() / e.name;
    std::ofstream(p) << "x";
    auto when = e.old ? old : recent;
    // File times use their own clock, so the system time has to be converted first.
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(when));
  }
  // A folder stays even though its name matches and its time is old.
  fs::create_directory(dir.path() / "bv.log.dir");
  fs::last_write_time(dir.path() / "bv.log.dir", fs::file_time_type::clock::from_sys(old));
  remove_old_logs(dir.path(), now);
  for (const auto& e : entries) EXPECT_EQ(fs::exists(dir.path() / e.name), e.stays) << e.name;
  EXPECT_TRUE(fs::exists(dir.path() / "bv.log.dir"));
  remove_old_logs(dir.path() / "missing", now);  // no listing: nothing happens
}

TEST(FileSinkTest, WritesMaskedValidLinesToTheDayFile) {
  TempDir dir{"bv-logging"};
  auto day = std::chrono::system_clock::time_point(std::chrono::seconds(1740816930));
  FileSinkOptions opts;
  // The clock reads the local variable by reference, so that variable must outlive the sink.
  // Declaring it first ensures this.
  opts.now = [&] { return day; };
  auto sink = FileSink::open(dir.path(), opts);
  ASSERT_TRUE(sink.ok()) << sink.error().chain();
  (*sink)->push(day, "a Bearer secret1\n");
  (*sink)->push(day, "b \xFF token=secret2\n");
  ASSERT_TRUE((*sink)->drain(std::chrono::seconds(5)));
  (*sink)->shutdown();
  std::string text = read_file(dir.path() / "bv.log.2025-03-01");
  // The byte 0xFF is not valid UTF-8 and becomes U+FFFD, which is EF BF BD in bytes. The secrets
  // after Bearer and token= are masked on the way to the file.
  EXPECT_EQ(text, "a Bearer ***\nb \xEF\xBF\xBD token=***\n");
}

TEST(FileSinkTest, EachLineGoesToTheFileOfItsOwnDay) {
  // The writer's clock stays at the first day; the lines' own stamps decide,
  // including a line stamped before midnight that arrives after one stamped
  // after it.
  TempDir dir{"bv-logging"};
  // The file already has content, which must be kept: the sink appends and does not truncate.
  std::ofstream(dir.path() / "bv.log.2025-03-01") << "earlier\n";
  using std::chrono::seconds;
  // The two stamps are 23:59:59 on 2025-03-01 and midnight one second later, both in UTC.
  const std::chrono::system_clock::time_point before(seconds(1740873599)), after(seconds(1740873600));
  FileSinkOptions opts;
  opts.now = [&] { return before; };
  auto sink = FileSink::open(dir.path(), opts);
  ASSERT_TRUE(sink.ok());
  (*sink)->push(before, "one\n");
  // Makes sure the first day's file has been written before a line of the next day arrives.
  ASSERT_TRUE((*sink)->drain(std::chrono::seconds(5)));
  (*sink)->push(after, "two\n");
  (*sink)->push(before, "late\n");
  (*sink)->push(after, "three\n");
  (*sink)->shutdown();
  EXPECT_EQ(read_file(dir.path() / "bv.log.2025-03-01"), "earlier\none\nlate\n");
  EXPECT_EQ(read_file(dir.path() / "bv.log.2025-03-02"), "two\nthree\n");
}

TEST(FileSinkTest, DropsWhenFull) {
  TempDir dir{"bv-logging"};
  FileSinkOptions opts;
  opts.max_lines = 4;
  // One mebibyte is far above four lines of five bytes, so the line count is the limit that takes
  // effect.
  opts.max_bytes = 1 << 20;
  auto sink = FileSink::open(dir.path(), opts);
  ASSERT_TRUE(sink.ok());
  int accepted = 0;
  // push tells whether the line was accepted, and each true adds one. Pushing in a tight loop
  // outruns the writer, so the short queue fills up.
  for (int i = 0; i < 10000; ++i) accepted += (*sink)->push(std::chrono::system_clock::now(), "line\n");
  (*sink)->shutdown();
  EXPECT_EQ((*sink)->dropped(), static_cast<uint64_t>(10000 - accepted));
  EXPECT_GT((*sink)->dropped(), 0u);
  std::string text = read_file((*sink)->current_path());
  // Every accepted line must reach the file, including those still queued at shutdown. Each line
  // has one line feed, so counting those counts the lines.
  EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\n')), accepted);
}

TEST(InitLoggingTest, FailsWhenTheLogFolderIsAFile) {
  TempDir dir{"bv-logging"};
  // A plain file occupies the name of the folder, so the folder cannot be created. The file must
  // survive the failed setup untouched.
  std::ofstream(dir.path() / "logs") << "not a folder";
  auto guard = init_logging(dir.path());
  ASSERT_FALSE(guard.ok());
  EXPECT_NE(guard.error().chain().find("create log folder"), std::string::npos);
  EXPECT_EQ(read_file(dir.path() / "logs"), "not a folder");
}

// The process-wide subscriber can be installed once: these run in children.
TEST(InitLoggingDeathTest, WritesMaskedLinesAndPanicsWithCodeOne) {
  // The child writes into this folder and the parent reads it after the child has ended. A failed
  // setup exits with 3, which cannot be mistaken for the expected 1 of a panic.
  TempDir dir{"bv-logging"};
  EXPECT_EXIT(
      {
        auto guard = init_logging(dir.path());
        if (!guard.ok()) std::_Exit(3);
        install_panic_hook([] { drain_log(std::chrono::seconds(1)); });
        log::info("brivane_windows::test", "hello", {{"auth", "Bearer abc"}});
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      ::testing::ExitedWithCode(1), "panicked: uncaught exception: boom");
  std::string text;
  // The file name depends on the day of the run, so all files in the folder are read.
  for (auto& e : fs::directory_iterator(dir.path() / "logs")) text += read_file(e.path());
  EXPECT_NE(text.find(" INFO brivane_windows::test: hello auth=Bearer ***\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR brivane_windows::lifecycle: panic: uncaught exception: boom"), std::string::npos) << text;
}

TEST(InitLoggingDeathTest, FallbackWritesMaskedInfoToStandardOutput) {
  // The unparsable filter variable must not matter: the fallback is "info".
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // From here on the child's standard output goes into the pipe that the parent reads.
    dup2(fds[1], STDOUT_FILENO);
    // Keeps colour codes out of the output, so that the plain text can be matched below.
    setenv("NO_COLOR", "1", 1);
    // If this value were honoured, the debug line would be printed and the check for "hidden"
    // would fail.
    setenv(kFilterVariable, "trace", 1);
    install_fallback_logging();
    log::debug("t", "hidden");
    log::info("t", "shown token=abc");
    // _Exit does not flush the stdio buffers, so output still held there would be lost without
    // this.
    std::fflush(stdout);
    std::_Exit(0);
  }
  // The parent must close its own copy of the write end. Otherwise the read loop would never see
  // the end of the output and would hang.
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(fds[0]);
  int status = 0;
  // Collects the ended child, so that it does not remain as a zombie.
  waitpid(pid, &status, 0);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_NE(out.find(" INFO t: shown token=***\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace bv::app::logging
