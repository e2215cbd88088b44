// Routes every call from the page.
//
// A call whose name has a dot is a shell operation: checked against the
// window permissions, then carried out through the platform seam. Any other
// name is a host command, handed to the command handler (the dispatcher)
// when the page is local; a name the handler does not take is refused with
// "Command NAME not found". Every call is answered exactly once.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/window/scopes.h"
#include "platform/platform.h"

namespace bv::app::window {

// The dispatcher's entry: takes a call and returns true when it knows the
// name, in which case it answers through (a copy of) `reply` exactly once.
// Returns false, without answering, for any other name.
using CommandHandler = std::function<bool(const platform::PageCall& call, const platform::Reply& reply)>;

// Knows no command: every host command is refused as not found.
CommandHandler no_commands();

class PageRouter {
 public:
  struct Options {
    std::string version;  // answered to app.version
    ScopeRoots open_path_roots;
    // The window's close logic (window.close from the title bar).
    std::function<void()> close_requested;
    // The page has drawn in this theme (window.set_theme); unset: only the
    // platform is told.
    std::function<void(bool dark)> theme_reported;
  };

  PageRouter(platform::Platform& platform, Options options, CommandHandler commands);

  // Replaces the command handler (the dispatcher, once the setup step has
  // built it). [UI]
  void set_command_handler(CommandHandler commands);

  // One call from the page. [UI]
  void route(platform::PageCall call, const platform::Reply& reply);

 private:
  void shell_operation(const platform::PageCall& call, const platform::Reply& reply);

  platform::Platform& platform_;
  Options options_;
  CommandHandler commands_;
};

}  // namespace bv::app::window
