// A stand-in for the program around the real GTK window: the window shell of
// the app with a test page and test commands. Status lines go to the file
// named by BV_HARNESS_LOG, one per line:
//   ready | window | visible:<0|1> | hidden | hint | page:<text> | exit
// A second launch with "--test-close" closes the window as the window
// manager would; "--test-quit" ends the first instance; "--test-restart"
// restarts it as an installed update does (the same program again, with
// the first instance's arguments).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/assets/asset_table.h"
#include "app/assets/embedded.h"
#include "app/window/main_window.h"
#include "app/window/page_channel.h"
#include "app/window/window_shell.h"
#include "command_fixture.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "ipc/dispatcher.h"
#include "platform/gtk/gtk_platform.h"
#include "updater/relaunch.h"

namespace bv::app::assets {
const AssetTable& harness_table();
}

namespace {
namespace fs = std::filesystem;
using bv::Json;
using bv::OrderedJson;

std::mutex log_mu;
void status(const std::string& line) {
  std::lock_guard<std::mutex> lock(log_mu);
  const char* path = std::getenv("BV_HARNESS_LOG");
  if (!path) return;
  std::ofstream out(path, std::ios::app);
  out << line << "\n";
}

// The addresses the window refused to navigate to, heard from its log (any
// thread): the page waits for its own refusal there before it checks that
// it stayed.
class RefusedNavigations final : public bv::log::Subscriber {
 public:
  bool enabled(bv::log::Level level, std::string_view) const override { return level <= bv::log::Level::Warn; }
  void event(bv::log::Level, std::string_view, std::string_view message, const bv::log::Fields& fields) override {
    if (message != "navigation refused") return;
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& f : fields)
      if (f.name == "url") urls_.push_back(f.value);
  }
  std::vector<std::string> urls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return urls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> urls_;
};
RefusedNavigations refused_navigations;

// Calls of a page held past its reload (UI thread only).
std::vector<bv::platform::Reply> held;

// The bridge benchmark's page also calls the program's commands: the real
// dispatcher and worker pool over a small store in the private data folder
// (set on the UI thread before the window opens; ended after the platform's
// loop).
std::unique_ptr<bv::ipc::Dispatcher> commands;

// The page's subscribed channel (set on the UI thread before a burst uses it).
bv::ipc::EventChannel subscribed;

bool has(const std::vector<std::string>& args, const char* flag) {
  for (const auto& a : args)
    if (a == flag) return true;
  return false;
}

// The payloads the page checks: each must arrive intact and in order.
std::string hostile(int i) {
  static const char* kinds[] = {"quote \" and ' and `", "</script><script>alert(1)</script>", "line\u2028sep\u2029para",
                                "back\\slash ${x} \n\t", "\xf0\x9f\x98\x80 emoji"};
  return std::string(kinds[i % 5]) + " #" + std::to_string(i);
}

// Arrival times of the page's messages, for the bridge benchmark: an
// emission hook on the with-reply signal runs before any handler, so bridge
// calls and bare messages are stamped at the same point. In a sequential loop
// the time between two arrivals is one whole round trip (answer, page, next
// message). A bridge call counts as an echo until the command handler, which
// runs within the same emission, marks it as a call of the program's
// commands. UI thread only.
enum class Kind { Bridge, Bare, Command };
struct Arrival {
  std::chrono::steady_clock::time_point at;
  Kind kind;
};
std::vector<Arrival> arrivals;
bool stamping = false;
GQuark bare_handler = 0;

void start_stamping() {
  arrivals.clear();
  arrivals.reserve(1 << 18);
  if (stamping) return;
  stamping = true;
  auto* klass = g_type_class_ref(WEBKIT_TYPE_USER_CONTENT_MANAGER);
  const guint id = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
  g_signal_add_emission_hook(
      id, 0,
      +[](GSignalInvocationHint* hint, guint, const GValue*, gpointer) -> gboolean {
        arrivals.push_back(
            {std::chrono::steady_clock::now(), hint->detail == bare_handler ? Kind::Bare : Kind::Bridge});
        return TRUE;
      },
      nullptr, nullptr);
  g_type_class_unref(klass);
}

// The benchmark's bare message: a handler "bare" beside the bridge's on the
// window's web view that answers at once with the value it received (one
// string each way, as a bridge call and its answer), the cheapest round trip
// with a value the platform offers.
void add_bare_handler() {
  bare_handler = g_quark_from_static_string("bare");
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    GtkWidget* child = GTK_IS_BIN(l->data) ? gtk_bin_get_child(GTK_BIN(l->data)) : nullptr;
    if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(child));
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer) -> gboolean {
                       webkit_script_message_reply_return_value(reply, value);
                       return TRUE;
                     }),
                     nullptr);
  }
  g_list_free(windows);
}

// Per-call figures over the gaps between consecutive arrivals of one kind;
// the last arrival (the call asking for these figures) ends no gap.
Json round_trips(Kind kind) {
  std::vector<double> ms;
  for (size_t i = 1; i + 1 < arrivals.size(); ++i)
    if (arrivals[i].kind == kind && arrivals[i - 1].kind == kind)
      ms.push_back(std::chrono::duration<double, std::milli>(arrivals[i].at - arrivals[i - 1].at).count());
  if (ms.empty()) return Json::object();
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  // Nearest rank: the smallest gap that at least a share q of the gaps do not exceed.
  auto pick = [&](double q) {
    const auto rank = static_cast<size_t>(std::ceil(q * static_cast<double>(ms.size())));
    return ms[std::clamp<size_t>(rank, 1, ms.size()) - 1];
  };
  const double p99 = pick(0.99);
  // The gaps at or beyond p99: how many samples its figure rests on.
  const auto tail = static_cast<size_t>(ms.end() - std::lower_bound(ms.begin(), ms.end(), p99));
  return Json{{"calls", ms.size()}, {"mean", sum / static_cast<double>(ms.size())},
              {"p50", pick(0.5)},   {"p95", pick(0.95)},
              {"p99", p99},         {"p99_tail", tail},
              {"max", ms.back()}};
}

}  // namespace

// A bare WebKitGTK window for comparison: default web context, the page's
// files served uncompressed from `folder`, no bridge, no policy. The page's
// first log line is its first message: a direct one (the harness page), or its
// first console line (the program's own page, which outside the shell logs to
// the console at once).
int run_bare(const char* folder) {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "bv",
      [](WebKitURISchemeRequest* request, gpointer folder) {
        std::string path = webkit_uri_scheme_request_get_path(request);
        if (path.empty() || path == "/") path = "/index.html";
        GFile* file = g_file_new_for_path((std::string(static_cast<const char*>(folder)) + path).c_str());
        GError* error = nullptr;
        GFileInputStream* in = g_file_read(file, nullptr, &error);
        g_object_unref(file);
        if (!in) {
          webkit_uri_scheme_request_finish_error(request, error);
          g_error_free(error);
          return;
        }
        const char* type = path.ends_with(".js")      ? "text/javascript"
                           : path.ends_with(".css")   ? "text/css"
                           : path.ends_with(".json")  ? "application/json"
                           : path.ends_with(".png")   ? "image/png"
                           : path.ends_with(".svg")   ? "image/svg+xml"
                           : path.ends_with(".woff2") ? "font/woff2"
                                                      : "text/html";
        webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(in), -1, type);
        g_object_unref(in);
      },
      const_cast<char*>(folder), nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bare");
  WebKitUserScript* first_line = webkit_user_script_new(
      "(() => { const post = () => window.webkit.messageHandlers.bare.postMessage('loaded');"
      " for (const m of ['debug', 'info', 'warn', 'error', 'log']) {"
      " const f = console[m]; console[m] = function (...a) { post(); return f.apply(this, a) } } })()",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, first_line);
  webkit_user_script_unref(first_line);
  // The window stays up after the first line (its memory is read once the
  // page has settled) until it is told to end.
  g_signal_connect(content, "script-message-received::bare", G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*) {
                     static bool first = true;
                     if (first) status("page:loaded bare");
                     first = false;
                   }),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 660);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "bv://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  bv::log::install(&refused_navigations);
  if (const char* bare = std::getenv("BV_HARNESS_BARE")) return run_bare(bare);
  const char* app_id = std::getenv("BV_HARNESS_APP_ID");
  bv::platform::GtkPlatform platform({.app_id = app_id ? app_id : "com.brivane.harness", .argv = args});

  fs::path data_dir;
  bv::app::window::WindowShell::Options options;
  options.desc = bv::app::window::main_window_spec(
      std::getenv("BV_HARNESS_EMBEDDED") ? &bv::app::assets::embedded_table() : &bv::app::assets::harness_table());
  if (const char* page = std::getenv("BV_HARNESS_PAGE")) options.desc.page = page;
  options.version = "0.1.105";
  auto shell = std::make_shared<bv::app::window::WindowShell>(platform, options);

  const bool minimized = bv::app::has_minimized_flag(args);
  const int code = platform.run([&] {
    shell->install();
    auto dir = platform.app_data_dir();
    if (dir.ok()) data_dir = *dir;
    // The "store": one file per meta value.
    const fs::path flag = data_dir / "meta-tray_hint_shown";
    shell->set_close_hooks(bv::app::window::CloseHooks{
        [](bool visible) { status(std::string("visible:") + (visible ? "1" : "0")); },
        [flag]() -> std::optional<std::string> {
          std::ifstream in(flag);
          std::string v;
          if (!in || !std::getline(in, v)) return std::nullopt;
          return v;
        },
        [flag] { std::ofstream(flag) << "1"; },
        [] { status("hint"); },
    });
    shell->set_refresh_window_visible(
        [&platform] { status(std::string("visible:") + (platform.main_window_visible() ? "1" : "0")); });
    platform.set_second_instance_handler([&](std::vector<std::string> second) {
      status("second:" + std::to_string(second.size()));
      if (has(second, "--test-quit")) {
        platform.request_exit(0);
      } else if (has(second, "--test-restart")) {
        platform.request_restart();
        platform.request_exit(0);
      } else if (has(second, "--test-close")) {
        for (GList* l = gtk_window_list_toplevels(); l; l = l->next)
          if (gtk_widget_get_visible(GTK_WIDGET(l->data))) gtk_window_close(GTK_WINDOW(l->data));
      } else {
        shell->on_second_instance(second);
      }
    });
    if (options.desc.page.starts_with("?bench")) {
      auto ctx = bv::bench::make_command_context(platform, data_dir / "bench", 200);
      if (ctx) commands = std::make_unique<bv::ipc::Dispatcher>(*ctx);
      else status("page:fail store " + ctx.error().chain());
    }
    shell->set_command_handler([&platform](const bv::platform::PageCall& call, const bv::platform::Reply& reply) {
      // The echo first: the bridge benchmark's call does no work of its own
      // beyond answering, as the bare message's handler does none.
      if (call.name == "echo") {
        reply(true, call.args_json);
        return true;
      }
      // Then the program's commands, as its own handler takes them.
      if (commands) {
        if (stamping && !arrivals.empty()) arrivals.back().kind = Kind::Command;
        if (commands->handle(call, reply)) return true;
        if (stamping) arrivals.back().kind = Kind::Bridge;
      }
      const Json a = Json::parse(call.args_json, nullptr, false);
      if (call.name == "async_echo") {
        std::thread([reply, text = call.args_json] { reply(true, text); }).detach();
      } else if (call.name == "fail") {
        reply(false, a.value("text", ""));
      } else if (call.name == "drop") {
        // Never answered here; the bridge refuses it when the reply is dropped.
      } else if (call.name == "hold") {
        held.push_back(reply);
      } else if (call.name == "answer_held") {
        // One held call answered here, the others from a worker thread.
        const size_t count = held.size();
        if (!held.empty()) {
          held.front()(true, "\"late\"");
          std::thread([rest = std::vector<bv::platform::Reply>(held.begin() + 1, held.end())] {
            for (const auto& r : rest) r(true, "\"late\"");
          }).join();
          held.clear();
        }
        reply(true, std::to_string(count));
      } else if (call.name == "refused_navigations") {
        reply(true, Json(refused_navigations.urls()).dump());
      } else if (call.name == "noop") {
        reply(true, "null");
      } else if (call.name == "bench_stamps") {
        // {"start": true} begins stamping arrivals; otherwise the figures so far.
        if (a.value("start", false)) {
          start_stamping();
          reply(true, "null");
        } else {
          reply(true, Json({{"bridge", round_trips(Kind::Bridge)},
                            {"raw", round_trips(Kind::Bare)},
                            {"command", round_trips(Kind::Command)}})
                          .dump());
        }
      } else if (call.name == "report" || call.name == "log_append") {
        status("page:" + a.value("message", a.value("line", std::string())));
        reply(true, "null");
      } else if (call.name == "emit_burst") {
        const int count = a.value("count", 0);
        // From a worker thread, as the stream engine emits.
        std::thread([&platform, count, reply] {
          for (int i = 0; i < count; ++i) platform.emit("burst", Json({{"seq", i}, {"text", hostile(i)}}).dump());
          reply(true, "null");
        }).detach();
      } else if (call.name == "subscribe") {
        // The page's channel, opened as the program opens a `subscribe` argument.
        static auto opener = bv::app::window::page_channel_opener(platform);
        auto ref = bv::json::parse(call.args_json);
        subscribed = ref && ref->contains("onEvent") ? opener((*ref)["onEvent"]) : bv::ipc::EventChannel{};
        reply(subscribed ? true : false, subscribed ? "null" : "no channel");
      } else if (call.name == "channel_burst") {
        const int count = a.value("count", 0);
        // From a worker thread, as the stream engine sends.
        std::thread([count, reply] {
          for (int i = 0; i < count; ++i)
            subscribed(OrderedJson({{"kind", "Frame"}, {"payload", {{"seq", i}, {"text", hostile(i)}}}}));
          reply(true, "null");
        }).detach();
      } else if (call.name == "paths") {
        auto dir = platform.app_data_dir();
        const fs::path base = dir.ok() ? *dir : fs::path();
        reply(true, Json({{"inside", (base / "files" / "sub" / "ok.txt").string()},
                          {"outside", (base / "secret.txt").string()},
                          {"escape", (base / "files" / ".." / "secret.txt").string()}})
                        .dump());
      } else if (call.name == "expected_burst") {
        Json list = Json::array();
        for (int i = 0; i < a.value("count", 0); ++i) list.push_back(hostile(i));
        reply(true, list.dump());
      } else {
        return false;
      }
      return true;
    });
    status("ready");
    if (!minimized) {
      if (shell->ensure().ok()) status("window");
      if (options.desc.page.starts_with("?bench")) add_bare_handler();
    }
  });
  commands.reset();
  status("exit");
  if (platform.restart_pending()) bv::updater::relaunch(args);
  return code;
}
