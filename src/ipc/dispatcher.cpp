/*
 * Carries a page call from its name to its single reply. The name picks a table entry, whose mode
 * decides where run_command executes: at once on the caller's thread, in the one-worker lane, or
 * in the larger pool. run_command then checks and parses the argument text, reads the arguments
 * and runs the body, turning each outcome into an (ok, text) pair.
 */
#include "ipc/dispatcher.h"

#include <algorithm>
#include <exception>

#include "core/json/json.h"
#include "ipc/command_table.h"

namespace bv::ipc {

std::pair<bool, std::string> run_command(const CommandSpec& desc, const std::string& args_json, CommandContext& ctx) {
  const std::string_view text = args_json.empty() ? std::string_view("{}") : std::string_view(args_json);
  // Depth is measured on the raw text, so input nested too deeply is refused before a tree is
  // built from it.
  if (json::nesting_depth(text) > json::kMaxDepth)
    return {false, invalid_object_text(desc.name, json::too_deep_text())};
  auto object = json::parse(text);
  if (!object)
    return {false, invalid_object_text(desc.name, "the arguments are not JSON text: " + json::text_problem(text))};
  if (!object->is_object()) return {false, invalid_object_text(desc.name, "the arguments are not a JSON object")};
  auto args = read_args(desc, *object, ctx);
  if (!args) return {false, args.error().message()};
  Result<std::string> result = Error("command failed");
  try {
    // A text body already delivers its finished JSON text, which is passed on as it is; other
    // bodies return a value that still has to be dumped.
    if (desc.text_body) {
      result = desc.text_body(ctx, *args);
    } else if (auto value = desc.body(ctx, *args)) {
      result = json::dump(*value);
    } else {
      result = std::move(value).error();
    }
  } catch (const std::exception& e) {
    // A body has no exceptions of its own; whatever escapes (allocation,
    // a library) is still answered, once.
    result = Error(e.what());
  }
  if (!result) return {false, result.error().message()};
  return {true, std::move(*result)};
}

Dispatcher::Dispatcher(std::shared_ptr<CommandContext> ctx, DispatcherOptions options)
    : ctx_(std::move(ctx)),
      ordered_(std::make_unique<WorkerPool>(1)),
      pool_(std::make_unique<WorkerPool>(std::max<size_t>(options.workers, 8),
                                         std::max<size_t>(options.max_workers, options.workers))) {}

Dispatcher::~Dispatcher() {
  pool_.reset();
  ordered_.reset();
}

bool Dispatcher::handle(PageCall call, Reply reply) {
  const CommandSpec* desc = find_command(call.name);
  if (!desc) return false;
  if (desc->mode == Mode::Sync) {
    auto [ok, text] = run_command(*desc, call.args_json, *ctx_);
    reply(ok, std::move(text));
    return true;
  }
  // The task owns its arguments and reply and shares the context, because handle() may have
  // returned before it runs. The table entry is held by plain pointer and has to outlive the task.
  auto task = [desc, ctx = ctx_, args = std::move(call.args_json), reply = std::move(reply)]() {
    auto [ok, text] = run_command(*desc, args, *ctx);
    reply(ok, std::move(text));
  };
  (desc->mode == Mode::Ordered ? ordered_ : pool_)->post(std::move(task));
  return true;
}

void Dispatcher::dispatch(PageCall call, Reply reply) {
  // Name and reply are copied first, since both originals are moved into handle() even when it
  // returns false.
  std::string name = call.name;
  Reply keep = reply;
  if (!handle(std::move(call), std::move(reply))) keep(false, not_found_text(name));
}

PageCallHandler Dispatcher::page_call_handler() {
  return [this](PageCall call, Reply reply) { dispatch(std::move(call), std::move(reply)); };
}

}  // namespace bv::ipc
