// What the commands work with: the shared services of the application state
// (through their handles or narrow interfaces), the thinking tickers, the
// updater and the few parts of the desktop they use. Built once by the setup
// step.
#pragma once

#include <filesystem>
#include <memory>

#include "core/desktop_files.h"
#include "core/error.h"
#include "core/events.h"
#include "ipc/avatar_cache.h"
#include "ipc/services.h"

namespace bv {
namespace db {
class Db;
}
namespace download {
class DownloadManager;
}
namespace updater {
class Updater;
}
}  // namespace bv

namespace bv::ipc {

struct CommandContext {
  // ---- the application state (AppState) as the commands reach it
  std::shared_ptr<db::Db> db;
  std::shared_ptr<StreamControl> stream;
  std::shared_ptr<NotifyControl> notify;
  std::shared_ptr<WindowControl> window;
  std::shared_ptr<download::DownloadManager> downloads;
  std::shared_ptr<ShareControl> share;

  // ---- state registered beside it
  std::shared_ptr<ThinkingControl> thinking;
  std::shared_ptr<updater::Updater> updater;  // empty: "not initialised"

  // ---- the desktop, as far as the commands reach it (each may be empty)
  AppDataFolder* data_folder = nullptr;  // avatars and logs
  PathOpener* opener = nullptr;          // log_open_dir
  EventSink* events = nullptr;           // update_state while no updater exists
  // Opens the page-side channel of a `subscribe` call. When empty, the
  // channel's values are dropped.
  ChannelOpener open_channel;

  AvatarOptions avatar;

  // True when every handle of the application state is present.
  bool app_state_ready() const { return db && stream && notify && window && downloads && share; }
  // The application data folder; an error when there is none.
  Result<std::filesystem::path> app_data_dir() const;
};

}  // namespace bv::ipc
