// The real program against the real development service, as a user's
// desktop runs it: started with its window or minimized, launched a second
// time, driven through its tray item on the session bus, quit from the tray.
// Runs inside run_private.sh (private home, X display, D-Bus session with an
// unlocked gnome-keyring, and a network of its own when the kernel allows).
//
//   bv_test_program_e2e PROGRAM NODE DEVSERVICE_DIR [gtest flags]
#include <curl/curl.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/wait.h"
#include "fake_dbus.h"

extern char** environ;

namespace bv {
namespace {

using testing::wait_until;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::gdbus_call;
using testing::read_menu;

// Where the program and the service are; set by main from the command line.
struct Setup {
  std::string program, node, devservice;
} g_setup;

// The program's fixed service origin (a build setting of the run builds).
constexpr int kServicePort = 8787;
const std::string kOrigin = "http://127.0.0.1:" + std::to_string(kServicePort);

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// A child process with standard output and error in files; killed when
// still running at the end of its scope.
class Child {
 public:
  Child(std::vector<std::string> argv, const fs::path& out_dir, const std::string& name,
        std::vector<std::string> env_overrides = {})
      : out_(out_dir / (name + ".out")), err_(out_dir / (name + ".err")) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      const auto key = kv.substr(0, kv.find('=') + 1);
      if (std::none_of(env_overrides.begin(), env_overrides.end(),
                       [&](const std::string& o) { return o.rfind(key, 0) == 0; }))
        env.push_back(kv);
    }
    env.insert(env.end(), env_overrides.begin(), env_overrides.end());
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    if (pid_ > 0 && !code_) {
      kill(pid_, SIGTERM);
      if (!wait_exit(5s)) {
        kill(pid_, SIGKILL);
        wait_exit(5s);
      }
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // The exit code (128 + signal when killed), once the process has ended.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    if (code_ || pid_ <= 0) return code_;
    wait_until(
        [&] {
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
          code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        timeout);
    return code_;
  }
  bool running() { return !wait_exit(0ms).has_value(); }
  std::string out() const { return read_text(out_); }
  std::string err() const { return read_text(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> code_;
};

size_t append_body(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A plain request to the development service; nullopt when it failed.
std::optional<std::string> http(const std::string& method, const std::string& path, const std::string& body = "") {
  CURL* h = curl_easy_init();
  std::string out;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, (kOrigin + path).c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (!body.empty()) curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  long status = 0;
  const bool ok = curl_easy_perform(h) == CURLE_OK &&
                  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status / 100 == 2;
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return ok ? std::optional<std::string>(out) : std::nullopt;
}

// A desktop shell's StatusNotifierWatcher: records the items that register.
// Its calls are answered on a loop thread of its own.
class Watcher {
 public:
  Watcher() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    watcher_ = std::make_unique<testing::FakeWatcher>();
    g_main_context_pop_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~Watcher() {
    g_main_loop_quit(loop_);
    thread_.join();
    watcher_.reset();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // The bus name of the item a process registered ("…-PID-N").
  std::optional<std::string> item_of(pid_t pid) {
    const std::string infix = "-" + std::to_string(pid) + "-";
    const auto items = watcher_->items();
    for (auto it = items.rbegin(); it != items.rend(); ++it)
      if (it->find(infix) != std::string::npos) return *it;
    return std::nullopt;
  }

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::unique_ptr<testing::FakeWatcher> watcher_;
  std::thread thread_;
};

// The names of the shown X top-level windows (children of the root, mapped)
// of a process; GTK's own unmapped helper windows do not count.
std::vector<std::string> x_windows_of(pid_t pid) {
  std::vector<std::string> names;
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_command_line_sync("xwininfo -root -children", &out, nullptr, &status, nullptr)) return names;
  std::istringstream lines(out);
  g_free(out);
  static const std::regex window(R"(^\s*(0x[0-9a-f]+) \"([^\"]*)\")");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, window)) continue;
    gchar* prop = nullptr;
    gchar* info = nullptr;
    const std::string pid_cmd = "xprop -id " + m[1].str() + " _NET_WM_PID";
    const std::string info_cmd = "xwininfo -id " + m[1].str();
    if (g_spawn_command_line_sync(pid_cmd.c_str(), &prop, nullptr, &status, nullptr) && prop &&
        std::string(prop).find("= " + std::to_string(pid) + "\n") != std::string::npos &&
        g_spawn_command_line_sync(info_cmd.c_str(), &info, nullptr, &status, nullptr) && info &&
        std::string(info).find("Map State: IsViewable") != std::string::npos)
      names.push_back(m[2].str());
    g_free(prop);
    g_free(info);
  }
  return names;
}

// The development service on the program's port, and the shell's watcher:
// one of each for the whole suite.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = fs::path(std::getenv("HOME")) / "suite";
    fs::create_directories(dir_);
    service_ = std::make_unique<Child>(std::vector<std::string>{g_setup.node, g_setup.devservice, "--host", "127.0.0.1",
                                                                "--port", std::to_string(kServicePort)},
                                       dir_, "devservice");
    ASSERT_TRUE(service_->started()) << "cannot start " << g_setup.node;
    const std::string ready = "devservice listening on " + kOrigin;
    const bool up = wait_until([&] { return service_->out().rfind(ready, 0) == 0 || !service_->running(); }, 20s);
    const std::string err = service_->err();
    ASSERT_TRUE(err.find("EADDRINUSE") == std::string::npos)
        << "port " << kServicePort << " is taken by another program: the suite needs it for the development "
        << "service (the program's built-in service origin). Network: " << std::getenv("BV_E2E_NETWORK");
    ASSERT_TRUE(up && service_->running()) << "devservice did not start:\n" << service_->out() << err;
    watcher_ = std::make_unique<Watcher>();
  }
  void TearDown() override {
    watcher_.reset();
    service_.reset();
  }
  static Watcher& watcher() { return *watcher_; }

 private:
  fs::path dir_;
  std::unique_ptr<Child> service_;
  static inline std::unique_ptr<Watcher> watcher_;
};

// One profile (application data folder) per test.
class ProgramE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(http("POST", "/__control/reset")) << "devservice not answering";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(std::getenv("HOME")) / info->name();
    data_home_ = dir_ / "data";
    fs::create_directories(data_home_);
  }
  void TearDown() override {
    if (HasFailure()) {
      for (auto& [name, child] : children_)
        std::cerr << "---- " << name << " stderr:\n" << child->err() << "---- " << name << " stdout:\n" << child->out();
      std::cerr << "---- program log:\n" << log_text() << "----\n";
    }
    children_.clear();
  }

  Child& launch(const std::string& name, std::vector<std::string> args = {}) {
    args.insert(args.begin(), g_setup.program);
    children_.emplace_back(name,
                           std::make_unique<Child>(std::move(args), dir_, name,
                                                   std::vector<std::string>{"XDG_DATA_HOME=" + data_home_.string()}));
    EXPECT_TRUE(children_.back().second->started()) << "cannot start " << g_setup.program;
    return *children_.back().second;
  }

  // Every log file of the profile, in name (= date) order.
  std::string log_text() const {
    const fs::path logs = data_home_ / "com.brivane.desktop" / "logs";
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(logs, ec)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& f : files) text += read_text(f);
    return text;
  }
  bool log_has(const std::regex& re) const { return std::regex_search(log_text(), re); }

  // The page's first line, through the bridge's `log_append`.
  static const std::regex& page_started() {
    static const std::regex re(R"(INFO frontend: .*module=app line=start)");
    return re;
  }
  static const std::regex& setup_complete() {
    static const std::regex re(R"(INFO [^ ]+: setup complete)");
    return re;
  }
  // Written by the setup step, before "setup complete", when it makes the window.
  static constexpr const char* kWindowCreated = ": main window created";

  // Reads the tray menu of `program` and clicks its quit entry.
  void quit_from_tray(Child& program) {
    std::optional<std::string> item;
    ASSERT_TRUE(wait_until([&] { return (item = Environment::watcher().item_of(program.pid())).has_value(); }, 10s))
        << "the program registered no StatusNotifierItem";
    std::string error;
    const auto menu = read_menu(*item, &error);
    ASSERT_EQ(menu.size(), 3u) << "GetLayout: " << error;
    EXPECT_EQ(menu[0].label, "打开 Brivane");
    EXPECT_EQ(menu[1].label, "待审批 0 条");
    EXPECT_FALSE(menu[1].enabled);
    ASSERT_EQ(menu[2].label, "退出");
    // The process may end before it answers the click: the exit tells.
    g_variant_unref_or_null(
        gdbus_call({"--dest", *item, "--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event",
                    std::to_string(menu[2].id), "clicked", "<0>", "0"}));
    EXPECT_EQ(program.wait_exit(20s), std::optional<int>(0)) << "the program did not exit with 0 after 退出";
  }
  static void g_variant_unref_or_null(GVariant* v) {
    if (v) g_variant_unref(v);
  }

  // No request so far carried a bearer token or opened the event stream:
  // without a session the program and its page stay off the account's API.
  void expect_no_bearer_requests() {
    auto log = http("GET", "/__control/log");
    ASSERT_TRUE(log);
    const auto parsed = nlohmann::json::parse(*log, nullptr, false);
    ASSERT_TRUE(parsed.contains("requests")) << *log;
    for (const auto& r : parsed["requests"]) {
      const auto auth = r["headers"].value("authorization", std::string());
      EXPECT_EQ(auth.rfind("Bearer", 0), std::string::npos) << r["method"] << " " << r["path"];
      EXPECT_EQ(r["path"].get<std::string>().rfind("/api/chat/stream", 0), std::string::npos);
    }
  }

  fs::path dir_, data_home_;
  std::vector<std::pair<std::string, std::unique_ptr<Child>>> children_;
};

TEST_F(ProgramE2e, StartsWithItsPageStaysSingleAndQuitsFromTheTray) {
  Child& first = launch("first");
  ASSERT_TRUE(wait_until([&] { return log_has(setup_complete()) || !first.running(); }, 30s));
  ASSERT_TRUE(first.running()) << "the program ended during start-up with " << *first.wait_exit(0ms);
  EXPECT_TRUE(wait_until([&] { return log_has(page_started()); }, 30s))
      << "the embedded page never logged its start through the bridge";
  const std::vector<std::string> one_window = {"Brivane"};
  EXPECT_TRUE(wait_until([&] { return x_windows_of(first.pid()) == one_window; }, 10s))
      << "shown windows: " << ::testing::PrintToString(x_windows_of(first.pid()));
  const std::string started = log_text();
  EXPECT_EQ(count_of(started, kWindowCreated), 1u);
  EXPECT_LT(started.find(kWindowCreated), started.find("setup complete"));

  // Second launches hand over to the first and end at once.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--minimized"}}) {
    Child& second = launch(args.empty() ? "second" : "second-minimized", args);
    EXPECT_EQ(second.wait_exit(20s), std::optional<int>(0)) << "second launch " << ::testing::PrintToString(args);
    EXPECT_TRUE(first.running()) << "the first instance ended";
  }
  EXPECT_EQ(x_windows_of(first.pid()), one_window) << "a second launch must not add a window";
  EXPECT_EQ(count_of(log_text(), kWindowCreated), 1u) << "a second launch must not make a second window";

  expect_no_bearer_requests();

  quit_from_tray(first);
  // The tray's handler and the exit request each run the graceful shutdown.
  EXPECT_EQ(count_of(log_text(), "db flushed on shutdown"), 2u);
}

TEST_F(ProgramE2e, MinimizedStartHasNoWindowUntilASecondLaunch) {
  Child& first = launch("first", {"--minimized"});
  ASSERT_TRUE(wait_until([&] { return log_has(setup_complete()) || !first.running(); }, 30s));
  ASSERT_TRUE(first.running()) << "the program ended during start-up with " << *first.wait_exit(0ms);
  std::optional<std::string> item;
  ASSERT_TRUE(wait_until([&] { return (item = Environment::watcher().item_of(first.pid())).has_value(); }, 10s))
      << "the program registered no StatusNotifierItem";
  // The setup step has passed the point where it would make the window (the
  // line comes first when it does). Reading the tray menu waits for an answer
  // from the program's main loop, which sent out anything the setup step
  // asked of the X server before it answers.
  EXPECT_EQ(count_of(log_text(), kWindowCreated), 0u) << "a window was made though started minimized";
  std::string error;
  ASSERT_EQ(read_menu(*item, &error).size(), 3u) << "GetLayout: " << error;
  EXPECT_TRUE(x_windows_of(first.pid()).empty()) << "a window was shown though started minimized";
  EXPECT_FALSE(log_has(page_started())) << "the page loaded though started minimized";

  Child& second = launch("second");
  EXPECT_EQ(second.wait_exit(20s), std::optional<int>(0));
  EXPECT_TRUE(wait_until([&] { return log_has(page_started()); }, 30s)) << "a second launch did not open the page";
  EXPECT_TRUE(wait_until([&] { return x_windows_of(first.pid()) == std::vector<std::string>{"Brivane"}; }, 10s))
      << "shown windows after a second launch: " << ::testing::PrintToString(x_windows_of(first.pid()));
  EXPECT_EQ(count_of(log_text(), kWindowCreated), 1u);
  EXPECT_TRUE(first.running());

  expect_no_bearer_requests();
  quit_from_tray(first);
}

TEST_F(ProgramE2e, TerminationSignalShutsDownGracefully) {
  Child& first = launch("first", {"--minimized"});
  ASSERT_TRUE(wait_until([&] { return log_has(setup_complete()) || !first.running(); }, 30s));
  ASSERT_TRUE(first.running());
  kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait_exit(20s), std::optional<int>(0));
  EXPECT_EQ(count_of(log_text(), "db flushed on shutdown"), 1u);
}

}  // namespace
}  // namespace bv

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PROGRAM NODE DEVSERVICE_DIR [gtest flags]\n", argv[0]);
    return 2;
  }
  bv::g_setup = {argv[1], argv[2], argv[3]};
  curl_global_init(CURL_GLOBAL_DEFAULT);
  ::testing::AddGlobalTestEnvironment(new bv::Environment);
  return RUN_ALL_TESTS();
}
