// Adapters from the commands' narrow interfaces (ipc/services.h) to the real
// services that the setup step builds.
#pragma once

#include <memory>

#include "ipc/services.h"
#include "platform/platform.h"

namespace bv {
namespace fake_typing {
class FakeThinking;
}
namespace share_sse {
class ShareStreamState;
}
namespace app::notify {
class NotifyService;
}
namespace app::window {
class WindowShell;
}
namespace sse {
class StreamEngine;
}
}  // namespace bv

namespace bv::app {

std::shared_ptr<ipc::StreamControl> stream_control(std::shared_ptr<sse::StreamEngine> engine);
std::shared_ptr<ipc::NotifyControl> notify_control(std::shared_ptr<app::notify::NotifyService> notify);
// app_activate brings the window up through the shell, like every other path.
std::shared_ptr<ipc::WindowControl> window_control(std::shared_ptr<window::WindowShell> shell);
std::shared_ptr<ipc::ThinkingControl> thinking_control(std::shared_ptr<fake_typing::FakeThinking> thinking);
std::shared_ptr<ipc::ShareControl> share_control(std::shared_ptr<share_sse::ShareStreamState> share);

}  // namespace bv::app
