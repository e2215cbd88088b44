// One call from the page and its answer, as the page's bridge delivers them
// and the command dispatcher takes them (no platform types).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace bv {

// A host command (no dot in the name) or a shell operation
// ("window.minimize", ...). `args_json` is a JSON object text.
struct PageCall {
  std::string name;
  std::string args_json;
  std::string window_label;  // "main"
  std::string origin;        // origin of the calling page, e.g. "bv://localhost"
};

// Answers one page call. Must be called exactly once, from any thread; the
// platform delivers the answer on the UI thread. ok: `text` is the JSON
// result; otherwise `text` is the refusal text.
using Reply = std::function<void(bool ok, std::string text)>;
using PageCallHandler = std::function<void(PageCall call, Reply reply)>;

// The answer to a call whose name no one handles.
inline std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace bv
