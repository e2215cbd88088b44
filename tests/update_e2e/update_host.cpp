// The program with the headless desktop and the self-update settings of a
// test build taken from the environment, driven over standard input and
// output by update_e2e_test.sh:
//
//   in:  "COMMAND ARGS_JSON" per line: a page call ("quit" ends the run)
//   out: "started ARGS...", "event NAME PAYLOAD", "reply COMMAND ok|err TEXT"
//
// Environment: BV_TEST_DATA_DIR (application data folder),
// BV_TEST_UPDATE_ENDPOINT, BV_TEST_UPDATE_PUBKEY, BV_TEST_UPDATE_INSTALLER,
// BV_TEST_UPDATE_FIRST_CHECK_MS. A restart after an installed update
// starts this program again with the same arguments, as the program does.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/app.h"
#include "core/panic.h"
#include "platform/headless/headless_platform.h"
#include "updater/relaunch.h"

namespace {

std::mutex out_mu;
void say(const std::string& line) {
  std::lock_guard<std::mutex> lock(out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Prints the events recorded since the last call, in order.
void flush_events(bv::platform::HeadlessPlatform& platform) {
  static std::mutex mu;
  static size_t shown = 0;
  std::lock_guard<std::mutex> lock(mu);
  auto events = platform.events();
  for (; shown < events.size(); ++shown) say("event " + events[shown].name + " " + events[shown].payload);
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  bv::platform::HeadlessPlatform::Options o;
  o.app_data_dir = env("BV_TEST_DATA_DIR");
  auto* platform = new bv::platform::HeadlessPlatform(o);  // lives until the process ends

  bv::app::RunOptions options;
  options.update.endpoints = {env("BV_TEST_UPDATE_ENDPOINT")};
  options.update.public_key = env("BV_TEST_UPDATE_PUBKEY");
  options.update.installer_command = env("BV_TEST_UPDATE_INSTALLER");
  options.update_timings.first_check = bv::Millis(std::atoll(env("BV_TEST_UPDATE_FIRST_CHECK_MS").c_str()));

  // Events as the page would receive them (a page call's events are all
  // emitted before it answers).
  std::thread([platform] {
    while (true) {
      flush_events(*platform);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }).detach();
  // Page calls from standard input, once set up.
  std::string started = "started";
  for (size_t i = 1; i < args.size(); ++i) started += " " + args[i];
  std::thread([platform, started] {
    platform->wait_ready();
    say(started);
    std::string line;
    while (std::getline(std::cin, line)) {
      const auto sp = line.find(' ');
      const std::string name = line.substr(0, sp);
      if (name == "quit") break;
      auto [ok, text] =
          platform->page_call({name, sp == std::string::npos ? "{}" : line.substr(sp + 1), "main", "bv://localhost"});
      flush_events(*platform);  // the call's events come before its answer
      say("reply " + name + (ok ? " ok " : " err ") + text);
    }
    platform->request_exit(0);
  }).detach();

  int code = bv::app::run(*platform, args, std::move(options));
  if (platform->restart_requested()) {
    say("restarting");
    bv::updater::relaunch(args);
    say("relaunch failed");
    return 1;
  }
  bv::exit_process(code);
}
