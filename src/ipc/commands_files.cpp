// Avatar, log, download, storage and update commands.
#include "core/db/db.h"
#include "core/log/log.h"
#include "core/text/text.h"
#include "download/download_manager.h"
#include "ipc/commands.h"
#include "ipc/log_files.h"
#include "updater/updater.h"

namespace bv::ipc {

// Tests the folder service itself because the avatar and log commands have no AppState step in
// their table rows, so read_args has not checked any state for them.
Result<std::filesystem::path> CommandContext::app_data_dir() const {
  if (!data_folder) return Error("no application data folder");
  return data_folder->app_data_dir();
}

namespace cmd {
namespace {
constexpr const char* kTarget = "brivane_windows::ipc";
OrderedJson null() { return OrderedJson(nullptr); }
}  // namespace

Result<OrderedJson> avatar_cache(CommandContext& ctx, Args& args) {
  const std::string& url = args.get<std::string>("url");
  // "url empty" comes before the data folder is resolved.
  std::filesystem::path dir;
  // For a blank address dir stays empty, which does no harm: ipc::avatar_cache refuses such an
  // address before it uses the folder.
  if (!text::trim(url).empty()) {
    auto d = ctx.app_data_dir();
    if (!d) return Error("app_data_dir: " + d.error().message());
    dir = *d;
  }
  // The ipc:: prefix is needed, since the bare name here means this command body.
  auto path = ipc::avatar_cache(dir, url, ctx.avatar);
  if (!path) return Error(path.error().message());
  return OrderedJson(path->string());
}

Result<OrderedJson> log_tail(CommandContext& ctx, Args& args) {
  auto dir = ctx.app_data_dir();
  if (!dir) return Error(dir.error().message());
  auto text = tail_log(*dir / "logs", args.get<uint64_t>("lines"));
  if (!text) return Error(text.error().message());
  return OrderedJson(*text);
}

Result<OrderedJson> log_append(CommandContext&, Args& args) {
  // The message and the optional fields become one line first; absent or null fields arrive as an
  // empty optional.
  const std::string line = frontend_line(args.get<std::string>("message"), args.opt<Json>("fields"));
  // Module and line are plain text fields of one event; the log's writer
  // masks the whole line like every other.
  log::event(frontend_level(args.get<std::string>("level")), "frontend", "",
             {{"module", escape_line_breaks(args.get<std::string>("module"))}, {"line", line}});
  return null();
}

Result<OrderedJson> log_open_dir(CommandContext& ctx, Args&) {
  auto dir = ctx.app_data_dir();
  if (!dir) return Error(dir.error().message());
  const auto logs = *dir / "logs";
  std::error_code ec;
  // The error code overload keeps a failed creation from throwing; the command goes on and still
  // answers the path.
  std::filesystem::create_directories(logs, ec);
  // The path is the answer even when no file manager opens it.
  if (ctx.opener) {
    if (Status st = ctx.opener->open_path(logs); !st)
      log::warn(kTarget, "log folder not opened: " + st.error().chain(), {{"path", logs.string()}});
  }
  return OrderedJson(logs.string());
}

Result<OrderedJson> download_start(CommandContext& ctx, Args& args) {
  // Omitted options are passed on as empty optionals, not as 0 or an empty string. The account is
  // the one current when the body runs. The row's AppState step has already refused the call if
  // the state was not ready.
  auto id = ctx.downloads->start(args.get<std::string>("url"), args.opt<std::string>("name"), args.opt<int64_t>("size"),
                                 args.opt<int64_t>("maxBytes"), ctx.stream->current_account());
  if (!id) return Error(id.error().message());
  return OrderedJson(*id);
}

Result<OrderedJson> download_cancel(CommandContext& ctx, Args& args) {
  if (auto st = ctx.downloads->cancel(args.get<std::string>("id")); !st) return Error(st.error().message());
  return null();
}

Result<OrderedJson> download_list(CommandContext& ctx, Args&) {
  auto rows = ctx.downloads->db()->list_attachments(500);
  if (!rows) return Error(rows.error().message());
  // Starts as an array so that an empty store is answered with [] and not null. Tasks keep the
  // order of the rows.
  OrderedJson out = OrderedJson::array();
  for (const auto& r : *rows) out.push_back(to_json(download::row_to_task(r)));
  return out;
}

// The storage figures: the store's file, the managed files folder with its
// quota, and the log folder. Never fails: a figure that cannot be read
// counts 0.
Result<OrderedJson> storage_usage(CommandContext& ctx, Args&) {
  const auto& files_dir = ctx.downloads->files_dir();
  uint64_t db_bytes = 0, logs_bytes = 0;
  // Without a data folder the database and log figures stay 0, while the files folder and quota
  // are still reported, as they come from the download manager.
  if (auto dir = ctx.app_data_dir()) {
    std::error_code ec;
    const auto len = std::filesystem::file_size(*dir / "data" / "bv.db", ec);
    // On failure file_size returns the largest value of its type, so the error code must decide,
    // not the number.
    db_bytes = ec ? 0 : len;
    logs_bytes = download::dir_size(*dir / "logs");
  }
  const int64_t quota = ctx.downloads->db()->files_quota_bytes();
  OrderedJson j = OrderedJson::object();
  j["db_bytes"] = db_bytes;
  j["files_bytes"] = download::dir_size(files_dir);
  // A negative quota must not reach the cast: -1 would turn into 18446744073709551615. Zero and
  // below are both reported as 0.
  j["files_limit"] = quota > 0 ? static_cast<uint64_t>(quota) : 0;
  j["logs_bytes"] = logs_bytes;
  j["files_dir"] = files_dir.string();
  return j;
}

Result<OrderedJson> storage_clear(CommandContext& ctx, Args& args) {
  if (auto st = ctx.downloads->clear_storage(args.get<std::string>("scope")); !st) return Error(st.error().message());
  return null();
}

Result<OrderedJson> update_check(CommandContext& ctx, Args& args) {
  const bool manual = args.get<bool>("manual");
  // Without an updater the command still succeeds with null; the page learns of the failure from
  // the error state event, which carries the manual flag back.
  if (ctx.updater) {
    ctx.updater->check(manual);
  } else {
    log::error(updater::kTarget, "UpdaterPending state missing");
    updater::emit_state(ctx.events, {.stage = "error", .message = updater::kNotInitialised, .manual = manual});
  }
  return null();
}

Result<OrderedJson> update_install(CommandContext& ctx, Args& args) {
  // Unlike update_check, a missing updater refuses the call itself, and no state event is sent
  // from here.
  if (!ctx.updater) return Error(updater::kNotInitialised);
  if (auto st = ctx.updater->install(args.get<bool>("restart")); !st) return Error(st.error().message());
  return null();
}

}  // namespace cmd
}  // namespace bv::ipc
