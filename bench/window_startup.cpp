// Start-up and memory: the program next to a bare WebKitGTK window.
//
//   tests/program_e2e/run_private.sh build/bench/bench_window_startup [rounds] [messages]
//
// (a virtual display, a private D-Bus session and an unlocked keyring: the
// program keeps its store key in the Secret Service). Four kinds of start,
// in A-B-B-A order: each round runs them forward and then backward, so every
// kind meets the same share of whatever else the machine does:
//  - the real program with a fresh profile signed in to the same account
//    (an empty store), so both starts show the same signed-in pages: the
//    sign-in is set as for the warm profile, before the timed start;
//  - the real program with a warm profile: signed in to the development
//    service (started here on 127.0.0.1:8787) with a large store (`messages`
//    messages, default 1,000,000, written through the store's writer with the
//    program's own key before the first round; one conversation of the
//    service's demo account holds 5,000 of them, the rest spread over 2,000
//    conversations). The sign-in is the page's own remembered token, set once
//    through WebKitWebDriver; the timed starts run without automation;
//  - a bare WebKitGTK window (tests/window_gtk's harness in bare mode) loading
//    the program's own built page (build/web/dist) from disk: until the page's
//    start line on the console (outside the shell the version is answered at
//    once and the line goes straight to the console); the start-up baseline;
//  - the same bare window loading the harness's two-file page: until its
//    first message (the cost of the web view alone).
// The program is timed to the page's version request (its start line follows
// at once; the host logs page calls at trace level), and also to the line
// reaching the day's log file (the page's logger batches for 200 ms). Each
// program start also notes whether its page handed the stream its token,
// which only a signed-in page does: the goal line counts them per kind, and
// the run fails unless every fresh and warm start showed the signed-in pages.
// Memory: every process stays up until its page has settled (its mark
// reached and, for the program, no page call for 1 s), then 5 s more; then
// the proportional set size (Pss of /proc/PID/smaps_rollup) is summed over
// the process and all its descendants (the web and network processes), for
// the bare windows just as for the program. Then, A-B-C-C-B-A, memory after
// use: the program under automation with a fresh profile signed in to the
// same account (the same pages, only the store empty), settled, and with the
// warm one after opening the 5,000-message conversation and running 50
// searches through the page's bridge, each read 5 s after its page settled,
// a second fresh profile after the same use on its empty store (so the ratio
// is the history's alone); each process's Pss and private memory go to
// stderr. BV_BENCH_USE_ONLY=1 runs only these; BV_BENCH_USE_STEPS=1 adds the
// warm profile unused, only opened and only searched (which step costs what).
// Medians, then the goals on the last line: warm start <= 1.2 x the bare
// window on the same page; warm memory <= 1.1 x fresh, and after use <= 1.15 x
// the fresh profile after the same use (each round's ratio of the means of its
// legs, the median of the rounds': the figures drift over a run; the line adds
// the ratio of the medians to the fresh one settled).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "core/db/db.h"
#include "core/http/http_client.h"
#include "core/json/json.h"
#include "platform/linux/secret_key_vault.h"
#include "private_home.h"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kService = "http://127.0.0.1:8787";

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }
// The source tree: where this file's path as the compiler saw it points
// (relative to the build folder), or else the build folder's parent.
fs::path source_dir() {
  const fs::path seen = fs::weakly_canonical(build_dir() / __FILE__).parent_path().parent_path();
  return fs::exists(seen / "devservice" / "index.js") ? seen : build_dir().parent_path();
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Proportional set size in kilobytes of `pid` and every process below it;
// with `parts`, each process's name, Pss and private memory (kB) too.
long tree_pss_kb(pid_t pid, std::string* parts = nullptr) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    children[ppid].push_back(std::stoi(name));
  }
  long kb = 0;
  std::vector<pid_t> todo{pid};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    std::istringstream rollup(read_file("/proc/" + std::to_string(p) + "/smaps_rollup"));
    long pss = 0, priv = 0;
    for (std::string l; std::getline(rollup, l);) {
      if (l.rfind("Pss:", 0) == 0) pss = std::stol(l.substr(4));
      if (l.rfind("Private_", 0) == 0) priv += std::stol(l.substr(l.find(':') + 1));
    }
    kb += pss;
    if (parts) {
      std::string comm = read_file("/proc/" + std::to_string(p) + "/comm");
      if (!comm.empty() && comm.back() == '\n') comm.pop_back();
      *parts += " " + comm + " " + std::to_string(pss / 1024) + "/" + std::to_string(priv / 1024);
    }
    for (pid_t c : children[p]) todo.push_back(c);
  }
  return kb;
}

pid_t spawn(const std::vector<std::string>& argv, bool quiet = true) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

struct Start {
  std::vector<double> ms;  // one per mark, -1 when not reached
  long pss_kb = 0;         // 5 s after the page settled; 0 when it never did
  bool signed_in = false;  // the program's page handed the stream its token
};

// Spawns `argv` and waits (at most 60 s) until every mark holds, noting when
// each first held; then until `quiet` holds (the page has settled, at most
// 30 s more), then 5 s, and reads the memory of the process tree.
Start time_start(const std::vector<std::string>& argv, const std::vector<std::function<bool()>>& marks,
                 const std::function<bool()>& quiet) {
  const auto start = Clock::now();
  const pid_t pid = spawn(argv);
  Start s;
  s.ms.assign(marks.size(), -1);
  if (pid < 0) return s;
  size_t left = marks.size();
  while (left > 0 && Clock::now() - start < 60s) {
    for (size_t i = 0; i < marks.size(); ++i) {
      if (s.ms[i] >= 0 || !marks[i]()) continue;
      s.ms[i] = ms_since(start);
      --left;
    }
    std::this_thread::sleep_for(2ms);
  }
  if (s.ms[0] >= 0) {
    const auto settling = Clock::now();
    while (!quiet() && Clock::now() - settling < 30s) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(5s);
    s.pss_kb = tree_pss_kb(pid);
  }
  stop(pid);
  return s;
}

std::string logs_text(const fs::path& logs) {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(logs, ec)) all += read_file(e.path());
  return all;
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Points the XDG folders at `profile`; returns the program's data folder.
fs::path use_profile(const fs::path& profile) {
  for (const char* d : {"data", "config", "cache"}) fs::create_directories(profile / d);
  setenv("XDG_DATA_HOME", (profile / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (profile / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (profile / "cache").c_str(), 1);
  return profile / "data" / bv::build::kIdentifier;
}

// The program with its profile in `profile`.
Start program_start(const fs::path& profile) {
  const fs::path logs = use_profile(profile) / "logs";
  // A warm profile already holds the last start's lines: wait for a new one.
  std::error_code ec;
  fs::remove_all(logs, ec);
  setenv("BV_LOG", "info,brivane_windows::ipc=trace", 1);
  // Settled: no new page call for a second.
  size_t calls = 0;
  auto quiet_since = Clock::now();
  auto quiet = [&] {
    const size_t now = count_of(logs_text(logs), " page call command=");
    if (now != calls) {
      calls = now;
      quiet_since = Clock::now();
    }
    return Clock::now() - quiet_since >= 1s;
  };
  Start s = time_start({(build_dir() / "brivane").string()},
                       {[&] { return logs_text(logs).find(" page call command=app.version") != std::string::npos; },
                        [&] { return logs_text(logs).find(" frontend: ") != std::string::npos; }},
                       quiet);
  // Only a signed-in page gives the stream its token: which pages were measured.
  const std::string text = logs_text(logs);
  s.signed_in = text.find(" page call command=auth.setToken") != std::string::npos ||
                text.find(" page call command=token_set") != std::string::npos;
  unsetenv("BV_LOG");
  return s;
}

Start bare_start(const fs::path& root, const fs::path& page, const std::string& run) {
  const fs::path log = root / ("bare-" + run + ".log");
  setenv("BV_HARNESS_LOG", log.c_str(), 1);
  setenv("BV_HARNESS_APP_ID", ("com.brivane.bench.start" + run).c_str(), 1);
  setenv("BV_HARNESS_BARE", page.c_str(), 1);
  const std::string harness = (build_dir() / "tests/window_gtk/bv_window_harness").string();
  // The bare page calls no host: settled once its first line is there.
  const Start s = time_start({harness}, {[&] { return read_file(log).find("page:loaded") != std::string::npos; }},
                             [] { return true; });
  unsetenv("BV_HARNESS_BARE");
  return s;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// ---- the warm profile

bv::Result<bv::Json> http_json(const bv::http::Client& client, const std::string& method, const std::string& url,
                               const bv::Json& body = nullptr) {
  bv::http::Request req;
  req.method = method;
  req.url = url;
  req.timeout = bv::Millis(120'000);
  if (!body.is_null()) {
    req.body = body.dump();
    req.headers = {{"Content-Type", "application/json"}};
  }
  auto res = client.send(req);
  if (!res) return std::move(res).error();
  auto j = bv::Json::parse(res->body, nullptr, false);
  if (j.is_discarded() || !res->success())
    return bv::Error(method + " " + url + ": " + std::to_string(res->status) + " " + res->body.substr(0, 300));
  return j;
}

// Writes `total` messages of the demo account into the program's store in
// `data_dir`, through the store's writer, keyed with the program's key.
bv::Status fill_store(const fs::path& data_dir, const std::string& account, const std::string& open_conversation,
                      int64_t total) {
  auto opened = bv::db::Db::open(data_dir / "data", bv::platform::make_secret_key_vault({}));
  if (!opened) return std::move(opened).error();
  auto db = *opened;
  static const char* kWords[] = {"the",    "deploy",  "server", "agent", "approval", "meeting", "report", "budget",
                                 "review", "release", "update", "error", "network",  "stream",  "window", "search",
                                 "的",     "一",      "是",     "中国",  "报告",     "会议",    "部署",   "消息"};
  std::mt19937 rng(7);
  const int64_t in_open = std::min<int64_t>(5000, total);
  const auto began = Clock::now();
  for (int64_t at = 0; at < total;) {
    std::vector<bv::db::MessageRow> batch;
    for (int i = 0; i < 200 && at < total; ++i, ++at) {
      bv::db::MessageRow m;
      m.id = "bench-msg-" + std::to_string(at);
      m.account_id = account;
      const bool open = at < in_open;
      m.conversation_id = open ? open_conversation : "bench-conv-" + std::to_string(at % 2000);
      m.seq = open ? at + 1 : at / 2000 + 1;
      m.role = static_cast<int32_t>(at % 2);
      m.created_at = 1700000000000 + at * 1000;
      for (int k = 0, n = 3 + static_cast<int>(rng() % 12); k < n; ++k) {
        m.content += kWords[rng() % std::size(kWords)];
        m.content += ' ';
      }
      batch.push_back(std::move(m));
    }
    if (auto r = db->upsert_messages(std::move(batch)); !r) return std::move(r).error();
    if (at % 100000 == 0)
      std::fprintf(stderr, "  store: %lld messages, %.0f s\n", static_cast<long long>(at), ms_since(began) / 1000);
  }
  return db->flush();
}

// WebKitWebDriver on a port of its own, starting the program under
// automation (BV_AUTOMATION=1 --automation) for each session.
class Driver {
 public:
  explicit Driver(const bv::http::Client& client) : client_(client) {}
  ~Driver() { end(); }

  bv::Status start_session() {
    const std::string driver = "/usr/bin/WebKitWebDriver";
    if (!fs::exists(driver)) return bv::Error("WebKitWebDriver not found (webkit2gtk-driver)");
    setenv("BV_AUTOMATION", "1", 1);
    pid_ = spawn({driver, "--port=4499"});
    unsetenv("BV_AUTOMATION");
    bool up = false;
    for (int i = 0; i < 400 && !up; ++i) {
      up = http_json(client_, "GET", base_ + "/status").ok();
      if (!up) std::this_thread::sleep_for(50ms);
    }
    if (!up) return bv::Error("WebKitWebDriver did not answer");
    const bv::Json caps = {{"capabilities",
                            {{"alwaysMatch",
                              {{"webkitgtk:browserOptions",
                                {{"binary", (build_dir() / "brivane").string()}, {"args", {"--automation"}}}}}}}}};
    auto session = http_json(client_, "POST", base_ + "/session", caps);
    if (!session) return std::move(session).error();
    session_ = base_ + "/session/" + (*session)["value"]["sessionId"].get<std::string>();
    return {};
  }

  // The program the session started (a child of the driver).
  pid_t program() const {
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = read_file(e.path() / "stat");
      const auto open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (ppid == pid_ && stat.substr(open + 1, close - open - 1) == "brivane") return std::stoi(name);
    }
    return -1;
  }

  // Runs `script` in the page (asynchronous when `async`: it ends by calling
  // its last argument); the script's value.
  bv::Result<bv::Json> script(const std::string& script, const bv::Json& args = bv::Json::array(), bool async = false) {
    auto r = http_json(client_, "POST", session_ + (async ? "/execute/async" : "/execute/sync"),
                       {{"script", script}, {"args", args}});
    if (!r) return std::move(r).error();
    return (*r)["value"];
  }

  bv::Status wait_for(const std::string& condition, const char* what) {
    for (int i = 0; i < 1200; ++i) {
      auto v = script("return !!(" + condition + ")");
      if (v && *v == true) return {};
      std::this_thread::sleep_for(50ms);
    }
    return bv::Error(std::string("timed out waiting for ") + what);
  }

  // Ends the session (the program ends with it) and the driver.
  void end() {
    if (!session_.empty()) (void)http_json(client_, "DELETE", session_);
    session_.clear();
    if (pid_ > 0) stop(pid_);
    pid_ = -1;
  }

 private:
  const bv::http::Client& client_;
  std::string base_ = "http://127.0.0.1:4499";
  std::string session_;
  pid_t pid_ = -1;
};

// The service's demo account as the warm profile uses it.
struct Demo {
  std::string account, token;
  std::string conversation, agent, thread;  // the conversation that holds 5,000 messages
};

// Signs the profile in as the page does when "remember me" is on: the
// service's token in the page's local storage, the first-run sync marked as
// done; set once with the program under automation.
bv::Status sign_in(const bv::http::Client& client, const fs::path& profile, const Demo& demo) {
  use_profile(profile);
  Driver driver(client);
  if (auto st = driver.start_session(); !st) return st;
  auto done = driver.script(
      "localStorage.setItem('bv_token', arguments[0]); localStorage.setItem('bv_first_sync', '1');"
      " sessionStorage.removeItem('bv_token'); return localStorage.getItem('bv_token') === arguments[0]",
      {demo.token});
  if (!done) return std::move(done).error();
  if (*done != true) return bv::Error("the token was not stored");
  return {};
}

// A signed-in profile with a large store in `profile`.
bv::Result<Demo> make_warm_profile(const bv::http::Client& client, const fs::path& profile, int64_t messages) {
  // The service takes a moment to listen.
  auto state = http_json(client, "GET", std::string(kService) + "/__control/state");
  for (int i = 0; i < 600 && !state; ++i) {
    std::this_thread::sleep_for(50ms);
    state = http_json(client, "GET", std::string(kService) + "/__control/state");
  }
  if (!state) return std::move(state).error();
  Demo demo;
  demo.account = (*state)["demo"]["account_id"].get<std::string>();
  for (const auto& c : (*state)["conversations"])
    if (c["account_id"] == demo.account && c["share_id"].is_null()) {
      demo.conversation = c["id"].get<std::string>();
      demo.agent = c["agent_id"].get<std::string>();
      demo.thread = c["thread_id"].get<std::string>();
      break;
    }
  auto token = http_json(client, "POST", std::string(kService) + "/__control/token", {{"account_id", demo.account}});
  if (!token) return std::move(token).error();
  demo.token = (*token)["access_token"].get<std::string>();
  const auto began = Clock::now();
  const fs::path data_dir = use_profile(profile);
  if (auto st = fill_store(data_dir, demo.account, demo.conversation, messages); !st) return std::move(st).error();
  std::fprintf(stderr, "warm profile: %lld messages written in %.0f s\n", static_cast<long long>(messages),
               ms_since(began) / 1000);
  if (auto st = sign_in(client, profile, demo); !st) return std::move(st).error();
  return demo;
}

// The program under automation with `profile` (signed in to `demo`'s
// account), settled; `use` opens the 5,000-message conversation (1) and runs
// 50 searches through the page's bridge (2) first. The tree's memory 5 s
// later, in kilobytes; each process's share goes to stderr as `label`.
bv::Result<long> memory_after_use(const bv::http::Client& client, const fs::path& profile, const Demo& demo, int use,
                                  const char* label) {
  const fs::path logs = use_profile(profile) / "logs";
  std::error_code ec;
  fs::remove_all(logs, ec);
  setenv("BV_LOG", "info,brivane_windows::ipc=trace", 1);
  Driver driver(client);
  auto st = driver.start_session();
  unsetenv("BV_LOG");
  if (!st) return std::move(st).error();
  if (auto w = driver.wait_for("document.readyState === 'complete' && document.querySelector('#app > *')", "the page");
      !w)
    return std::move(w).error();
  if (use & 1) {
    if (auto w = driver.wait_for("document.querySelector('.side-agent[data-agent-id=\"" + demo.agent + "\"]')",
                                 "the conversation list");
        !w)
      return std::move(w).error();
    (void)driver.script("document.querySelector(arguments[0]).click()",
                        {".side-agent[data-agent-id=\"" + demo.agent + "\"]"});
    const std::string card = ".conv-shell.card[data-thread-id=\"" + demo.thread + "\"] .cs-title";
    if (auto w = driver.wait_for("document.querySelector('" + card + "')", "the conversation card"); !w)
      return std::move(w).error();
    (void)driver.script(
        "document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))", {card});
    if (auto w = driver.wait_for("document.querySelector('.conv-shell.focus[data-thread-id=\"" + demo.thread + "\"]')",
                                 "the open conversation");
        !w)
      return std::move(w).error();
  }
  if (use & 2) {
    static const char* kQueries[] = {"the", "deploy",  "中国", "报告",    "server agent",
                                     "的",  "meeting", "部署", "release", "消息"};
    for (int i = 0; i < 50; ++i) {
      auto hits = driver.script(
          "const done = arguments[2]; window.__BRIVANE__.invoke('search_messages', { accountId: arguments[0], kw: "
          "arguments[1] }).then((h) => done(h.length), (e) => done(String(e)))",
          {demo.account, kQueries[i % std::size(kQueries)]}, true);
      if (!hits || !hits->is_number())
        return bv::Error("search failed: " + (hits ? hits->dump() : hits.error().chain()));
    }
  }
  // Settled: no new page call for a second.
  size_t calls = 0;
  auto quiet_since = Clock::now();
  const auto settling = Clock::now();
  while (Clock::now() - settling < 30s) {
    const size_t now = count_of(logs_text(logs), " page call command=");
    if (now != calls) {
      calls = now;
      quiet_since = Clock::now();
    }
    if (Clock::now() - quiet_since >= 1s) break;
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(5s);
  const pid_t program = driver.program();
  if (program < 0) return bv::Error("the program's process was not found");
  std::string parts;
  const long kb = tree_pss_kb(program, &parts);
  std::fprintf(stderr, "after use, %s: MiB pss/private:%s\n", label, parts.c_str());
  return kb;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  const int64_t messages = argc > 2 ? std::max<int64_t>(0, std::atoll(argv[2])) : 1000000;
  const auto home = make_private_home("bv-bench-start");
  if (!home) return 1;
  const fs::path root = *home;

  const std::string node = "/usr/bin/node";
  if (!fs::exists(node)) {
    std::fprintf(stderr, "node not found: the warm profile needs the development service\n");
    return 1;
  }
  const pid_t service = spawn({node, (source_dir() / "devservice").string(), "--host", "127.0.0.1", "--port", "8787"});
  std::this_thread::sleep_for(1s);
  auto client = bv::http::Client::create();
  if (!client) return 1;
  auto demo = make_warm_profile(**client, root / "warm", messages);
  if (!demo) {
    std::fprintf(stderr, "warm profile: %s\n", demo.error().chain().c_str());
    stop(service);
    fs::remove_all(root);
    return 1;
  }

  std::map<std::string, std::vector<double>> ms, mb;
  auto note = [&](const std::string& what, const Start& s, size_t mark = 0) {
    if (s.ms.size() <= mark || s.ms[mark] < 0) return;
    ms[what].push_back(s.ms[mark]);
    if (s.pss_kb > 0) mb[what].push_back(static_cast<double>(s.pss_kb) / 1024.0);
  };
  const std::string logged = ", line in the log";
  const std::string kinds[] = {"program, fresh profile signed in", "program, warm profile", "bare window, same page",
                               "bare window, two files"};
  int fresh = 0, bare = 0;
  std::map<std::string, std::pair<int, int>> signed_in;  // program starts: (signed in, all) per kind
  auto run = [&](const std::string& kind) {
    if (kind == kinds[0] || kind == kinds[1]) {
      const fs::path profile = kind == kinds[0] ? root / ("fresh-" + std::to_string(fresh++)) : root / "warm";
      if (kind == kinds[0])
        if (auto st = sign_in(**client, profile, *demo); !st) {
          std::fprintf(stderr, "fresh profile: %s\n", st.error().chain().c_str());
          return;
        }
      const Start s = program_start(profile);
      signed_in[kind].first += s.signed_in ? 1 : 0;
      ++signed_in[kind].second;
      note(kind, s);
      note(kind + logged, s, 1);
    } else {
      const fs::path page = kind == kinds[2] ? build_dir() / "web/dist" : source_dir() / "tests/window_gtk/page";
      note(kind, bare_start(root, page, std::to_string(bare++)));
    }
  };
  // BV_BENCH_USE_ONLY=1: only the memory after use (while looking for what grows).
  const bool use_only = getenv("BV_BENCH_USE_ONLY") != nullptr;
  for (int r = 0; r < rounds && !use_only; ++r) {
    for (const auto& k : kinds) run(k);
    for (auto k = std::rbegin(kinds); k != std::rend(kinds); ++k) run(*k);
  }
  // Memory after use, A-B-C-C-B-A, all under automation: a fresh profile
  // signed in to the same account (the same pages, an empty store) settled;
  // another after the same use (the conversation opened, 50 searches) on its
  // empty store; and the warm one after that use.
  const std::string used_kinds[] = {"fresh, settled", "fresh, after the same use", "warm, after use"};
  std::map<std::string, std::vector<double>> used;
  std::vector<double> round_ratios;  // per round: warm after use / fresh after the same use, means of the legs
  for (int r = 0; r < rounds; ++r) {
    double sum[3] = {0, 0, 0};
    int n[3] = {0, 0, 0};
    for (const int k : {0, 1, 2, 2, 1, 0}) {
      const bool warm = k == 2;
      const fs::path profile = warm ? root / "warm" : root / ("used-" + std::to_string(fresh++));
      bv::Result<long> kb = bv::Error("not signed in");
      if (auto st = warm ? bv::Status{} : sign_in(**client, profile, *demo); !st) kb = std::move(st).error();
      else kb = memory_after_use(**client, profile, *demo, k == 0 ? 0 : 3, used_kinds[k].c_str());
      if (!kb) std::fprintf(stderr, "memory after use: %s\n", kb.error().chain().c_str());
      else {
        used[used_kinds[k]].push_back(static_cast<double>(*kb) / 1024.0);
        sum[k] += static_cast<double>(*kb) / 1024.0;
        ++n[k];
      }
    }
    if (n[1] && n[2]) round_ratios.push_back((sum[2] / n[2]) / (sum[1] / n[1]));
    if (getenv("BV_BENCH_USE_STEPS"))
      for (int use : {0, 1, 2})
        (void)memory_after_use(**client, root / "warm", *demo, use,
                               use == 0   ? "warm, unused"
                               : use == 1 ? "warm, opened"
                                          : "warm, searched");
  }
  stop(service);
  fs::remove_all(root);

  for (const auto& [what, v] : ms) {
    std::printf("%-40s median %7.1f ms  min %7.1f  max %7.1f  (n=%zu)", what.c_str(), median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), v.size());
    if (!mb[what].empty())
      std::printf("  pss %6.1f MiB (%.1f-%.1f)", median(mb[what]), *std::min_element(mb[what].begin(), mb[what].end()),
                  *std::max_element(mb[what].begin(), mb[what].end()));
    std::printf("\n");
  }
  double load = 0;
  getloadavg(&load, 1);
  const double bare_ms = median(ms[kinds[2]]), warm_ms = median(ms[kinds[1]]);
  const double warm_mb = median(mb[kinds[1]]), fresh_mb = median(mb[kinds[0]]);
  // Like pages: both program kinds must have shown the signed-in pages in every start.
  const auto& fresh_in = signed_in[kinds[0]];
  const auto& warm_in = signed_in[kinds[1]];
  const bool like_pages = fresh_in.first == fresh_in.second && warm_in.first == warm_in.second;
  for (const auto& k : used_kinds) {
    const auto& v = used[k];
    if (v.empty()) continue;
    std::printf("%-40s pss %6.1f MiB (%.1f-%.1f, n=%zu)\n", ("memory, " + k).c_str(), median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), v.size());
  }
  const double used_w = median(used[used_kinds[2]]), used_f = median(used[used_kinds[1]]),
               settled_f = median(used[used_kinds[0]]);
  std::printf(
      "goal (medians, %d rounds A-B-B-A, %lld messages, load average %.1f): start, program (warm) <= 1.2 x "
      "bare window on the same page: ratio %.2f (%.1f / %.1f ms); memory at start, warm <= 1.1 x fresh "
      "(both signed in, the same pages; signed-in pages in %d of %d fresh and %d of %d warm starts%s): ratio %.2f "
      "(%.1f / %.1f MiB PSS); after a 5,000-message conversation and 50 "
      "searches <= 1.15 x fresh after the same "
      "use: ratio %.2f (median of the rounds' ratios; medians %.1f / %.1f MiB; / fresh settled %.2f, %.1f MiB)\n",
      rounds, static_cast<long long>(messages), load, warm_ms / bare_ms, warm_ms, bare_ms, fresh_in.first,
      fresh_in.second, warm_in.first, warm_in.second, like_pages ? "" : ", NOT LIKE PAGES", warm_mb / fresh_mb, warm_mb,
      fresh_mb, median(round_ratios), used_w, used_f, used_w / settled_f, settled_f);
  return use_only || like_pages ? 0 : 1;
}
