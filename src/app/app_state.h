// The shared state that start-up registers once and the commands take.
#pragma once

#include <memory>

namespace bv {

namespace db {
class Db;
}
namespace http {
class Client;
}
namespace download {
class DownloadManager;
}
namespace app::notify {
class NotifyService;
}
namespace app::tray {
class TrayPending;
}
namespace sse {
class StreamEngine;
}
namespace share_sse {
class ShareStreamState;
}
}  // namespace bv

namespace bv::app {

// Seven shared handles, each safe to use from any thread. Filled by the setup
// step in this order and never replaced.
struct AppState {
  std::shared_ptr<db::Db> db;
  std::shared_ptr<http::Client> http;
  std::shared_ptr<sse::StreamEngine> engine;
  std::shared_ptr<notify::NotifyService> notify;
  std::shared_ptr<tray::TrayPending> tray_pending;
  std::shared_ptr<download::DownloadManager> downloads;
  std::shared_ptr<share_sse::ShareStreamState> share;
};

}  // namespace bv::app
