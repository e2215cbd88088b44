// The commands' world for the benchmarks: a small store of one room's
// messages for the signed-in account "acc", and a CommandContext over it with
// stand-ins for the stream engine, notifications, window and shared stream
// (a live stream, nothing else done). Every handle the commands check is
// present, so each command runs its real body; its answer is read from the
// real store. Used by bench_ipc_dispatch and by the window harness that
// bench_window_bridge drives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/error.h"
#include "download/download_manager.h"
#include "ipc/context.h"
#include "ipc/services.h"
#include "platform/platform.h"

namespace bv::bench {

struct FixedVault final : KeyVault {
  Result<std::vector<uint8_t>> wrapping_key() override { return std::vector<uint8_t>(32, 7); }
};
struct Stream final : ipc::StreamControl {
  std::optional<std::string> current_account() const override { return "acc"; }
  Status set_token(std::string) override { return {}; }
  Status clear_token() override { return {}; }
  OrderedJson current_status() const override { return {{"state", "live"}, {"since", 1700000000000}}; }
  void set_event_channel(ipc::EventChannel) override {}
};
struct Notify final : ipc::NotifyControl {
  void set_active_thread(std::optional<std::string>) override {}
  void refresh_window_visible() override {}
};
struct Window final : ipc::WindowControl {
  Status ensure_main_window() override { return {}; }
};
struct Share final : ipc::ShareControl {
  Status start(const std::string&) override { return {}; }
  void stop() override {}
};

// Opens (creating) the store under `dir`/data, fills it with `messages`
// messages m1..mN of room "room1" (seq 1..N), and builds the context. The
// platform is the context's data folder, opener and event sink, and must
// outlive it.
inline Result<std::shared_ptr<ipc::CommandContext>> make_command_context(platform::Platform& platform,
                                                                         const std::filesystem::path& dir,
                                                                         int messages) {
  auto db = db::Db::open(dir / "data", std::make_shared<FixedVault>());
  if (!db) return db.error();
  std::vector<db::MessageRow> rows;
  for (int i = 1; i <= messages; ++i) {
    db::MessageRow r;
    r.id = "m" + std::to_string(i);
    r.account_id = "acc";
    r.conversation_id = "room1";
    r.room_id = "room1";
    r.thread_id = "room:room1";
    r.content = "message number " + std::to_string(i) + " with some text 中文内容";
    r.extra_json = R"({"files":[],"sender_name":"someone"})";
    r.seq = i;
    r.created_at = 1700000000000 + i;
    rows.push_back(std::move(r));
  }
  if (auto st = (*db)->upsert_messages(rows); !st) return st.error();

  auto ctx = std::make_shared<ipc::CommandContext>();
  ctx->db = *db;
  ctx->stream = std::make_shared<Stream>();
  ctx->notify = std::make_shared<Notify>();
  ctx->window = std::make_shared<Window>();
  ctx->share = std::make_shared<Share>();
  ctx->downloads = download::DownloadManager::create(&platform, *db, nullptr, dir);
  ctx->data_folder = &platform;
  ctx->opener = &platform;
  ctx->events = &platform;
  return ctx;
}

}  // namespace bv::bench
