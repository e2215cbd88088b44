// The command dispatcher: takes a page call, finds its command, reads the
// arguments by the table's rules, runs the body and sends exactly one answer.
//
// - Sync commands run on the calling thread (the UI thread) and are answered
//   before handle() returns.
// - Async commands run on a pool of worker threads (at least 8, growing up
//   to max_workers whenever none is idle, so commands that wait on the
//   network cannot hold back the others); answers may come in any order.
// - Ordered commands (token_set/token_clear, share_stream_start/stop,
//   active_thread_set) enter one FIFO lane at dispatch time and run one at a
//   time in call order, so a sign-out followed by a sign-in can never be
//   applied in the other order.
// The dispatcher keeps no state between calls.
#pragma once

#include <memory>
#include <string>

#include "core/page_call.h"
#include "ipc/command_table.h"
#include "ipc/context.h"
#include "ipc/worker_pool.h"

namespace bv::ipc {

struct DispatcherOptions {
  size_t workers = 8;
  size_t max_workers = 64;
};

class Dispatcher {
 public:
  explicit Dispatcher(std::shared_ptr<CommandContext> ctx, DispatcherOptions options = {});
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // True for the 29 command names: the call is then answered through
  // `reply` (at once for sync commands, later for the others). False for
  // any other name; `reply` is left untouched.
  bool handle(PageCall call, Reply reply);

  // handle(), answering an unknown name with "Command <name> not found".
  void dispatch(PageCall call, Reply reply);

  // A handler for the platform's page calls over dispatch(). The
  // dispatcher must outlive the platform's use of it.
  PageCallHandler page_call_handler();

  const std::shared_ptr<CommandContext>& context() const { return ctx_; }

 private:
  std::shared_ptr<CommandContext> ctx_;
  // The ordered lane first: declared before the pool, destroyed after it.
  std::unique_ptr<WorkerPool> ordered_;
  std::unique_ptr<WorkerPool> pool_;
};

// Runs one call to its end on the calling thread and returns the answer
// (ok, text): the argument reading and the body, with no threads involved.
std::pair<bool, std::string> run_command(const CommandSpec& desc, const std::string& args_json, CommandContext& ctx);

}  // namespace bv::ipc
