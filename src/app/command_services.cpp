/*
 * Wraps each shared service in a small class that implements one ipc interface, so that commands
 * can use the service without its full type. The factories at the end move the caller's shared_ptr
 * into the adapter, which keeps the service alive as long as the returned pointer has a holder.
 * Calls are forwarded on the calling thread, and the adapters add no locking. Only the stream
 * adapter also converts, building core messages from plain arguments and JSON from core values.
 */
#include "app/command_services.h"

#include "app/notify/notify_service.h"
#include "app/window/window_shell.h"
#include "core/fake_typing/fake_thinking.h"
#include "core/sse/stream_engine.h"
#include "share_sse/share_stream.h"

namespace bv::app {

using fake_typing::FakeThinking;
using notify::NotifyService;
using sse::CoreEvent;
using sse::SseClearToken;
using sse::SseSetToken;
using sse::StreamEngine;
using share_sse::ShareStreamState;
namespace {

// Token changes travel as messages through the engine's send, so the Status returned to the
// command is the one send reports.
class EngineControl final : public ipc::StreamControl {
 public:
  explicit EngineControl(std::shared_ptr<StreamEngine> engine) : engine_(std::move(engine)) {}
  std::optional<std::string> current_account() const override { return engine_->account(); }
  Status set_token(std::string token) override { return engine_->send(SseSetToken{std::move(token)}); }
  Status clear_token() override { return engine_->send(SseClearToken{}); }
  OrderedJson current_status() const override { return engine_->current_status().to_json(); }
  void set_event_channel(ipc::EventChannel channel) override {
    // An empty channel is passed on as nullptr, because the lambda below is never empty itself:
    // wrapping an empty channel would hide that from the engine until the first event called it.
    if (!channel) {
      engine_->set_event_channel(nullptr);
      return;
    }
    // The closure owns the channel, so it stays usable after this call returns. Each event becomes
    // JSON at delivery, on whichever thread invokes the callback.
    engine_->set_event_channel([channel = std::move(channel)](const CoreEvent& e) { channel(e.to_json()); });
  }

 private:
  std::shared_ptr<StreamEngine> engine_;
};

class NotifyAdapter final : public ipc::NotifyControl {
 public:
  explicit NotifyAdapter(std::shared_ptr<NotifyService> notify) : notify_(std::move(notify)) {}
  void set_active_thread(std::optional<std::string> thread_id) override {
    notify_->set_active_thread(std::move(thread_id));
  }
  void refresh_window_visible() override { notify_->refresh_window_visible(); }

 private:
  std::shared_ptr<NotifyService> notify_;
};

class WindowAdapter final : public ipc::WindowControl {
 public:
  explicit WindowAdapter(std::shared_ptr<window::WindowShell> shell) : shell_(std::move(shell)) {}
  // The shell's Status goes back unchanged, so a window that fails to come up is reported to the
  // command.
  Status ensure_main_window() override { return shell_->ensure(); }

 private:
  std::shared_ptr<window::WindowShell> shell_;
};

class ThinkingAdapter final : public ipc::ThinkingControl {
 public:
  explicit ThinkingAdapter(std::shared_ptr<FakeThinking> thinking) : thinking_(std::move(thinking)) {}
  void start(const std::string& thread_id) override { thinking_->start(thread_id); }
  void stop(const std::string& thread_id) override { thinking_->stop(thread_id); }

 private:
  std::shared_ptr<FakeThinking> thinking_;
};

class ShareAdapter final : public ipc::ShareControl {
 public:
  explicit ShareAdapter(std::shared_ptr<ShareStreamState> share) : share_(std::move(share)) {}
  Status start(const std::string& token) override { return share_->start(token); }
  void stop() override { share_->stop(); }

 private:
  std::shared_ptr<ShareStreamState> share_;
};

}  // namespace

// The service given to this factory and to those below must not be null, since the adapters
// dereference it without a check.
std::shared_ptr<ipc::StreamControl> stream_control(std::shared_ptr<StreamEngine> engine) {
  return std::make_shared<EngineControl>(std::move(engine));
}
std::shared_ptr<ipc::NotifyControl> notify_control(std::shared_ptr<NotifyService> notify) {
  return std::make_shared<NotifyAdapter>(std::move(notify));
}
std::shared_ptr<ipc::WindowControl> window_control(std::shared_ptr<window::WindowShell> shell) {
  return std::make_shared<WindowAdapter>(std::move(shell));
}
std::shared_ptr<ipc::ThinkingControl> thinking_control(std::shared_ptr<FakeThinking> thinking) {
  return std::make_shared<ThinkingAdapter>(std::move(thinking));
}
std::shared_ptr<ipc::ShareControl> share_control(std::shared_ptr<ShareStreamState> share) {
  return std::make_shared<ShareAdapter>(std::move(share));
}

}  // namespace bv::app
