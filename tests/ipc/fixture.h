// A command surface over a real store in a temporary folder, a recording
// desktop and fakes of the stream engine, notifications, window, thinking
// tickers and share stream.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "core/db/db.h"
#include "core/desktop_files.h"
#include "core/events.h"
#include "core/key_vault.h"
#include "download/download_manager.h"
#include "ipc/context.h"
#include "ipc/dispatcher.h"
#include "updater/updater.h"

namespace bv::testing {

// Output of a shell command (for jq and tail, fed through files).
inline std::string run_output(const std::string& command) {
  // An empty result means that the command printed nothing or could not be started; the exit
  // status is not looked at.
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// jq -cS of a JSON text (fed through a file in `dir`), without its final
// line feed.
inline std::string jq_sorted(const TempDir& dir, const std::string& text) {
  // The file name is fixed and each call overwrites it, so two calls on one folder must not
  // overlap.
  auto p = dir.path() / "jq.json";
  write_file(p, text);
  auto out = run_output("jq -cS . '" + p.string() + "'");
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The desktop as the commands reach it (the data folder, the opener, the
// page's events), recorded in memory. Safe from any thread.
class FakeDesktop final : public AppDataFolder, public PathOpener, public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };
  // `error`: app_data_dir() fails with this text instead.
  explicit FakeDesktop(std::filesystem::path dir, std::optional<std::string> error = std::nullopt)
      : dir_(std::move(dir)), error_(std::move(error)) {}

  // Creates the folder on demand, and an existing one is no error. The error_code overload turns a
  // failure into a refusal text instead of an exception; an error text given to the constructor
  // wins before the disk is touched.
  Result<std::filesystem::path> app_data_dir() override {
    if (error_) return Error(*error_);
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) return Error("create " + dir_.string() + ": " + ec.message());
    return dir_;
  }
  Status open_path(const std::filesystem::path& path) override {
    std::lock_guard<std::mutex> l(mu_);
    opened_.push_back("path:" + path.string());
    return {};
  }
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard<std::mutex> l(mu_);
    // The payload stays JSON text, so tests can compare it byte for byte, key order included.
    events_.push_back({std::string(event), std::move(payload_json)});
  }

  std::vector<Event> events_named(std::string_view name) const {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::vector<std::string> opened() const {  // "path:..."
    std::lock_guard<std::mutex> l(mu_);
    return opened_;
  }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> error_;
  // Guards events_ and opened_. dir_ and error_ do not change after construction and are read
  // without it.
  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::vector<std::string> opened_;
};

// Gives the same 32 bytes on every call, so the store can open without a system key store.
class FixedVault final : public KeyVault {
 public:
  Result<std::vector<uint8_t>> wrapping_key() override { return std::vector<uint8_t>(32, 0x42); }
};

// Records commands in the order they get through the lock and keeps the resulting token, so a test
// can check both the sequence and the end state. Once closed is set, token commands fail before
// anything is recorded.
class FakeStream final : public ipc::StreamControl {
 public:
  std::optional<std::string> current_account() const override {
    std::lock_guard<std::mutex> l(mu);
    return account;
  }
  Status set_token(std::string token) override {
    // The sleep comes before the lock. Commands run side by side could then overtake each other
    // and be recorded out of order, which sleeping under the lock would largely hide.
    jitter();
    std::lock_guard<std::mutex> l(mu);
    if (closed) return Error("channel closed");
    commands.push_back("set:" + token);
    this->token = token;
    return {};
  }
  Status clear_token() override {
    jitter();
    std::lock_guard<std::mutex> l(mu);
    if (closed) return Error("channel closed");
    commands.push_back("clear");
    token.reset();
    return {};
  }
  OrderedJson current_status() const override { return {{"state", "idle"}}; }
  void set_event_channel(ipc::EventChannel ch) override {
    std::lock_guard<std::mutex> l(mu);
    channel = std::move(ch);
  }
  void set_account(std::optional<std::string> a) {
    std::lock_guard<std::mutex> l(mu);
    account = std::move(a);
  }
  void jitter() {
    // The zero check also avoids a remainder by zero. With 300 the pause is 0 to 299 microseconds.
    if (jitter_us) std::this_thread::sleep_for(std::chrono::microseconds(std::random_device{}() % jitter_us));
  }

  mutable std::mutex mu;
  std::optional<std::string> account;
  std::optional<std::string> token;
  std::vector<std::string> commands;
  ipc::EventChannel channel;
  bool closed = false;
  unsigned jitter_us = 0;
};

class FakeNotify final : public ipc::NotifyControl {
 public:
  void set_active_thread(std::optional<std::string> t) override {
    std::lock_guard<std::mutex> l(mu);
    active = std::move(t);
    active_calls++;
  }
  void refresh_window_visible() override { refreshes++; }
  std::mutex mu;
  std::optional<std::string> active;
  int active_calls = 0;
  // Atomic because refresh_window_visible() takes no lock.
  std::atomic<int> refreshes{0};
};

class FakeWindow final : public ipc::WindowControl {
 public:
  Status ensure_main_window() override {
    // A failing call leaves shown as it was.
    if (error) return Error(*error);
    shown++;
    return {};
  }
  std::optional<std::string> error;
  std::atomic<int> shown{0};
};

class FakeThinkingControl final : public ipc::ThinkingControl {
 public:
  void start(const std::string& id) override { calls.push_back("start:" + id); }
  void stop(const std::string& id) override { calls.push_back("stop:" + id); }
  // No lock here: the two thinking commands are Sync and finish before handle() returns.
  std::vector<std::string> calls;
};

class FakeShare final : public ipc::ShareControl {
 public:
  Status start(const std::string& token) override {
    // npos means no character other than space and tab, which covers the empty token as well. A
    // refused start is not recorded.
    if (token.find_first_not_of(" \t") == std::string::npos) return Error("share token empty");
    calls.push_back("start:" + token);
    return {};
  }
  void stop() override { calls.push_back("stop"); }
  std::vector<std::string> calls;
};

class FakeUpdater final : public updater::Updater {
 public:
  void check(bool manual) override { calls.push_back(manual ? "check:manual" : "check:background"); }
  Status install(bool restart) override {
    calls.push_back(restart ? "install:restart" : "install");
    if (refusal.empty()) return {};
    return Error(refusal);
  }
  std::vector<std::string> calls;
  std::string refusal;
};

// Wires the store, the download manager and the fakes into one context and runs commands through a
// real dispatcher. Member order matters: dir, app_dir and desktop are each built from the one
// before, and destruction runs in reverse, so the temporary folder goes after the members that use
// it. Tests may change ctx later, for example by dropping the updater, since the dispatcher shares
// it.
struct Harness {
  TempDir dir;
  std::filesystem::path app_dir = dir.path() / "app";
  FakeDesktop desktop{app_dir};
  std::shared_ptr<db::Db> db;
  std::shared_ptr<download::DownloadManager> downloads;
  std::shared_ptr<FakeStream> stream = std::make_shared<FakeStream>();
  std::shared_ptr<FakeNotify> notify = std::make_shared<FakeNotify>();
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::shared_ptr<FakeThinkingControl> thinking = std::make_shared<FakeThinkingControl>();
  std::shared_ptr<FakeShare> share = std::make_shared<FakeShare>();
  std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
  std::shared_ptr<ipc::CommandContext> ctx = std::make_shared<ipc::CommandContext>();
  std::unique_ptr<ipc::Dispatcher> dispatcher;

  Harness() {
    std::filesystem::create_directories(app_dir);
    auto opened = db::Db::open(app_dir / "data", std::make_shared<FixedVault>());
    EXPECT_TRUE(opened.ok()) << opened.error().chain();
    db = *opened;
    // The manager gets a plain pointer to desktop, which must stay alive while the manager uses
    // it.
    downloads = download::DownloadManager::create(&desktop, db, nullptr, app_dir);
    ctx->db = db;
    ctx->stream = stream;
    ctx->notify = notify;
    ctx->window = window;
    ctx->downloads = downloads;
    ctx->share = share;
    ctx->thinking = thinking;
    ctx->updater = updater;
    ctx->data_folder = &desktop;
    ctx->opener = &desktop;
    ctx->events = &desktop;
    dispatcher = std::make_unique<ipc::Dispatcher>(ctx);
  }
  // The dispatcher goes first, while the services its commands use still exist.
  ~Harness() { dispatcher.reset(); }

  // One call through the dispatcher, waiting for its answer.
  std::pair<bool, std::string> call(const std::string& name, const std::string& args = "{}") {
    // Shared with the callback, so the promise stays alive until set_value() has returned, even if
    // get() below wakes first and this function ends.
    auto p = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto f = p->get_future();
    dispatcher->dispatch({name, args, "main", "bv://localhost"}, [p](bool ok, std::string text) {
      p->set_value({ok, std::move(text)});
    });
    return f.get();
  }
  // The answer's JSON (expects success).
  OrderedJson ok(const std::string& name, const std::string& args = "{}") {
    auto [ok, text] = call(name, args);
    EXPECT_TRUE(ok) << name << " " << args << ": " << text;
    // After a failed call the caller gets a null JSON value and carries on. OrderedJson keeps the
    // answer's key order, which tests rely on when they compare dump().
    return ok ? OrderedJson::parse(text) : OrderedJson();
  }
};

}  // namespace bv::testing
