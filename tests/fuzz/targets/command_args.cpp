// Page calls as a hostile page could make them: "<command>\n<arguments>".
// The arguments go through the dispatcher's reading of a call, by the
// command table's rules; the bodies of this build answer null. Every call
// gets exactly one answer, and a refusal is never empty.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ipc/command_table.h"
#include "ipc/context.h"
#include "ipc/dispatcher.h"

namespace {

class NoThinking final : public bv::ipc::ThinkingControl {
 public:
  void start(const std::string&) override {}
  void stop(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t nl = text.find('\n');
  const std::string name(text.substr(0, nl));
  const std::string args(nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1));
  const auto& table = bv::ipc::command_table();
  const bv::ipc::CommandSpec* desc = bv::ipc::find_command(name);
  // An unknown name still exercises a command: the one its bytes pick.
  if (!desc) desc = &table[std::hash<std::string>{}(name) % table.size()];
  bv::ipc::CommandContext ctx;
  ctx.thinking = std::make_shared<NoThinking>();
  auto [ok, answer] = bv::ipc::run_command(*desc, args, ctx);
  if (!ok && answer.empty()) __builtin_trap();
  return 0;
}
