#include "app/window/page_router.h"

#include "app/window/permissions.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "ipc/command_table.h"

namespace bv::app::window {
namespace {

constexpr const char* kIpcTarget = "brivane_windows::ipc";

// Reads a required string argument; on failure answers the call and returns nothing.
std::optional<std::string> string_arg(const Json& args, const std::string& key, const platform::PageCall& call,
                                      const platform::Reply& reply) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) {
    reply(false, ipc::missing_key_text(key, call.name));
    return std::nullopt;
  }
  if (!it->is_string()) {
    reply(false, ipc::invalid_args_text(key, call.name, "invalid type: expected a string"));
    return std::nullopt;
  }
  return it->get<std::string>();
}

void answer(const platform::Reply& reply, const Status& status) {
  if (status.ok()) reply(true, "null");
  else reply(false, status.error().message());
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

CommandHandler no_commands() {
  return [](const platform::PageCall&, const platform::Reply&) { return false; };
}

PageRouter::PageRouter(platform::Platform& platform, Options options, CommandHandler commands)
    : platform_(platform), options_(std::move(options)), commands_(std::move(commands)) {
  if (!commands_) commands_ = no_commands();
}

void PageRouter::set_command_handler(CommandHandler commands) {
  commands_ = commands ? std::move(commands) : no_commands();
}

void PageRouter::route(platform::PageCall call, const platform::Reply& reply) {
  // The name only: arguments may carry secrets.
  if (log::enabled(log::Level::Trace, kIpcTarget)) log::trace(kIpcTarget, "page call", {{"command", call.name}});
  if (call.name.find('.') != std::string::npos) {
    shell_operation(call, reply);
    return;
  }
  // The program's own commands need no grant from its own pages; any other
  // origin would need one, and there is none.
  if (call.origin != kLocalOrigin || call.window_label != kMainWindowLabel) {
    reply(false, refusal_text(call.name));
    return;
  }
  if (!commands_(call, reply)) reply(false, not_found_text(call.name));
}

void PageRouter::shell_operation(const platform::PageCall& call, const platform::Reply& reply) {
  const Decision decision = check_operation(call.name, call.window_label, "", call.origin);
  if (!decision.granted) {
    reply(false, decision.refusal);
    return;
  }
  auto parsed = bv::json::parse(call.args_json.empty() ? std::string_view("{}") : std::string_view(call.args_json));
  if (!parsed && parsed.error().message() == bv::json::too_deep_text()) {
    reply(false, ipc::invalid_object_text(call.name, parsed.error().message()));
    return;
  }
  Json args = parsed && parsed->is_object() ? std::move(parsed).value() : Json::object();
  const std::string& op = call.name;

  if (op == "window.minimize") {
    platform_.minimize_main_window();
    reply(true, "null");
  } else if (op == "window.toggle_maximize" || op == "window.internal_toggle_maximize") {
    platform_.toggle_maximize_main_window();
    reply(true, "null");
  } else if (op == "window.close") {
    if (options_.close_requested) options_.close_requested();
    else platform_.hide_main_window();
    reply(true, "null");
  } else if (op == "window.start_dragging") {
    platform_.start_dragging_main_window();
    reply(true, "null");
  } else if (op == "window.is_maximized") {
    reply(true, platform_.main_window_maximized() ? "true" : "false");
  } else if (op == "window.request_user_attention") {
    // No attention kind (null) withdraws the request.
    auto it = args.find("value");
    platform_.request_user_attention(it != args.end() && !it->is_null());
    reply(true, "null");
  } else if (op == "window.set_theme") {
    // The page has drawn in this theme: "dark", anything else is light.
    auto it = args.find("theme");
    const bool dark = it != args.end() && it->is_string() && it->get<std::string>() == "dark";
    if (options_.theme_reported) options_.theme_reported(dark);
    else platform_.set_main_window_theme(dark);
    reply(true, "null");
  } else if (op == "event.listen" || op == "event.unlisten") {
    // Listeners live in the page; every event reaches it and is dispatched there.
    reply(true, "null");
  } else if (op == "app.version") {
    reply(true, dump(options_.version));
  } else if (op == "autostart.enable" || op == "autostart.disable") {
    answer(reply, platform_.set_autostart(op == "autostart.enable"));
  } else if (op == "autostart.is_enabled") {
    auto enabled = platform_.autostart_enabled();
    if (enabled.ok()) reply(true, *enabled ? "true" : "false");
    else reply(false, enabled.error().message());
  } else if (op == "clipboard.write_text") {
    auto text = string_arg(args, "text", call, reply);
    if (text) answer(reply, platform_.clipboard_write_text(*text));
  } else if (op == "opener.open_url") {
    auto url = string_arg(args, "url", call, reply);
    if (!url) return;
    Status allowed = check_open_url(*url);
    answer(reply, allowed.ok() ? platform_.open_url(*url) : allowed);
  } else if (op == "opener.open_path") {
    auto path = string_arg(args, "path", call, reply);
    if (!path) return;
    auto target = check_open_path(*path, options_.open_path_roots);
    if (target.ok()) answer(reply, platform_.open_path(*target));
    else reply(false, target.error().message());
  } else if (op == "opener.reveal_item_in_dir") {
    // Revealing checks no path; the item must exist.
    auto path = string_arg(args, "path", call, reply);
    if (path) answer(reply, platform_.reveal_path(*path));
  } else {
    // Granted by the table but not offered by this shell; the page calls none of these.
    reply(false, op + " is not available");
  }
}

}  // namespace bv::app::window
