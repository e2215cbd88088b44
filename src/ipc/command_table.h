// The table of the 29 host commands: name, how it runs, the arguments it
// reads (in reading order, with their types) and its body.
//
// Invariant: the arguments of a call are read in table order and the first
// one that fails decides the refusal; a body runs only with every argument
// read. Keys that a command does not read are ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json/json.h"
#include "ipc/decode.h"
#include "ipc/records.h"
#include "ipc/services.h"

namespace bv::ipc {

struct CommandContext;

enum class Mode {
  Sync,     // on the calling (UI) thread, answered before the handler returns
  Async,    // a task of the worker pool; answers may come in any order
  Ordered,  // a task of the ordered lane: run one at a time in call order
};

enum class ArgType {
  String,
  Unsigned,  // JSON integer 0 .. 2^64-1
  Signed64,  // JSON integer in the signed 64-bit range
  Bool,
  RoomMsgs,  // array of RoomMsgDto
  ConvMsgs,  // array of ConvMsgDto
  Channel,   // a page-side channel reference
  Any,       // any JSON value
  // Not from the page: shared state taken at this point of the reading.
  AppState,
  Thinking,
};

struct ArgRule {
  std::string_view key;  // empty for the state steps
  ArgType type;
  bool optional = false;
};

// The read arguments of one call, by key. An optional argument that was
// absent or null is not stored.
class Args {
 public:
  using Value = std::variant<std::string, uint64_t, int64_t, bool, std::vector<RoomMsgDto>, std::vector<ConvMsgDto>,
                             Json, EventChannel>;

  void set(std::string_view key, Value v) { values_.insert_or_assign(std::string(key), std::move(v)); }
  bool has(std::string_view key) const { return values_.count(std::string(key)) > 0; }

  template <class T>
  const T& get(std::string_view key) const {
    return std::get<T>(values_.at(std::string(key)));
  }
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    return std::get<T>(it->second);
  }
  // Moves a value out (records lists are large).
  template <class T>
  T take(std::string_view key) {
    return std::move(std::get<T>(values_.at(std::string(key))));
  }

 private:
  std::map<std::string, Value> values_;
};

// A command body: the result as JSON (null when none) or the refusal text.
using CommandBody = std::function<Result<OrderedJson>(CommandContext& ctx, Args& args)>;
// A body that writes its answer's JSON text itself (a result of many rows,
// written without building a value first), or the refusal text.
using CommandTextBody = std::function<Result<std::string>(CommandContext& ctx, Args& args)>;

// A command has exactly one of the two bodies.
struct CommandSpec {
  std::string_view name;
  Mode mode;
  std::vector<ArgRule> args;
  CommandBody body;
  CommandTextBody text_body = nullptr;
};

// All 29 commands.
const std::vector<CommandSpec>& command_table();
// The command of that name (byte for byte, with case), or nullptr.
const CommandSpec* find_command(std::string_view name);

// Refusal texts of the bridge (an unknown name: bv::not_found_text).
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message);
// The arguments as a whole are unusable (not an object, nested too deep).
std::string invalid_object_text(std::string_view command, std::string_view message);
std::string missing_key_text(std::string_view key, std::string_view command);
std::string state_missing_text(std::string_view command);

// Reads the arguments of `desc` from the argument object, in table order.
// The error is the complete refusal text.
Result<Args> read_args(const CommandSpec& desc, const Json& object, const CommandContext& ctx);

}  // namespace bv::ipc
