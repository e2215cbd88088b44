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

// One granted shell operation as its handler sees it.
struct ShellCall {
  platform::Platform& platform;
  const PageRouter::Options& options;
  const Json& args;  // an object (empty when the page sent none)
  const platform::PageCall& call;
  const platform::Reply& reply;
};

// What each shell operation the page may call does; every handler answers
// exactly once.
struct ShellOperation {
  std::string_view name;
  void (*run)(const ShellCall& c);
};

void answer_done(const ShellCall& c) { c.reply(true, "null"); }

void close_window(const ShellCall& c) {
  if (c.options.close_requested) c.options.close_requested();
  else c.platform.hide_main_window();
  c.reply(true, "null");
}

void request_attention(const ShellCall& c) {
  // No attention kind (null) withdraws the request.
  auto it = c.args.find("value");
  c.platform.request_user_attention(it != c.args.end() && !it->is_null());
  c.reply(true, "null");
}

void set_theme(const ShellCall& c) {
  // The page has drawn in this theme: "dark", anything else is light.
  auto it = c.args.find("theme");
  const bool dark = it != c.args.end() && it->is_string() && it->get<std::string>() == "dark";
  if (c.options.theme_reported) c.options.theme_reported(dark);
  else c.platform.set_main_window_theme(dark);
  c.reply(true, "null");
}

void autostart_state(const ShellCall& c) {
  auto enabled = c.platform.autostart_enabled();
  if (enabled.ok()) c.reply(true, *enabled ? "true" : "false");
  else c.reply(false, enabled.error().message());
}

void open_url(const ShellCall& c) {
  auto url = string_arg(c.args, "url", c.call, c.reply);
  if (!url) return;
  Status allowed = check_open_url(*url);
  answer(c.reply, allowed.ok() ? c.platform.open_url(*url) : allowed);
}

void open_path(const ShellCall& c) {
  auto path = string_arg(c.args, "path", c.call, c.reply);
  if (!path) return;
  auto target = check_open_path(*path, c.options.open_path_roots);
  if (target.ok()) answer(c.reply, c.platform.open_path(*target));
  else c.reply(false, target.error().message());
}

void reveal_item(const ShellCall& c) {
  // Revealing checks no path; the item must exist.
  auto path = string_arg(c.args, "path", c.call, c.reply);
  if (path) answer(c.reply, c.platform.reveal_path(*path));
}

constexpr ShellOperation kShellOperations[] = {
    {"window.minimize",
     [](const ShellCall& c) {
       c.platform.minimize_main_window();
       c.reply(true, "null");
     }},
    {"window.toggle_maximize",
     [](const ShellCall& c) {
       c.platform.toggle_maximize_main_window();
       c.reply(true, "null");
     }},
    {"window.internal_toggle_maximize",
     [](const ShellCall& c) {
       c.platform.toggle_maximize_main_window();
       c.reply(true, "null");
     }},
    {"window.close", close_window},
    {"window.start_dragging",
     [](const ShellCall& c) {
       c.platform.start_dragging_main_window();
       c.reply(true, "null");
     }},
    {"window.is_maximized",
     [](const ShellCall& c) { c.reply(true, c.platform.main_window_maximized() ? "true" : "false"); }},
    {"window.request_user_attention", request_attention},
    {"window.set_theme", set_theme},
    // Listeners live in the page; every event reaches it and is dispatched there.
    {"event.listen", answer_done},
    {"event.unlisten", answer_done},
    {"app.version", [](const ShellCall& c) { c.reply(true, dump(c.options.version)); }},
    {"autostart.enable", [](const ShellCall& c) { answer(c.reply, c.platform.set_autostart(true)); }},
    {"autostart.disable", [](const ShellCall& c) { answer(c.reply, c.platform.set_autostart(false)); }},
    {"autostart.is_enabled", autostart_state},
    {"clipboard.write_text",
     [](const ShellCall& c) {
       auto text = string_arg(c.args, "text", c.call, c.reply);
       if (text) answer(c.reply, c.platform.clipboard_write_text(*text));
     }},
    {"opener.open_url", open_url},
    {"opener.open_path", open_path},
    {"opener.reveal_item_in_dir", reveal_item},
};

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
  const Json args = parsed && parsed->is_object() ? std::move(parsed).value() : Json::object();
  for (const ShellOperation& op : kShellOperations) {
    if (op.name != call.name) continue;
    op.run(ShellCall{platform_, options_, args, call, reply});
    return;
  }
  // Granted by the table but not offered by this shell; the page calls none of these.
  reply(false, call.name + " is not available");
}

}  // namespace bv::app::window
