// The self-update component: a check reads the release manifest and keeps a
// newer release in the pending slot; an installation downloads that
// release's package, verifies its minisign signature against the build's
// public key and installs it (deb_install.h). Every step is reported as an
// `update_state` event.
//
// Thread rules: check() and install() block and run on the caller's thread
// (a worker of the command pool, or the scheduler's thread); `busy` lets one
// of them run at a time and refuses the others at once. Events of one run
// are emitted from its thread, in order.
#pragma once

#include <functional>
#include <memory>

#include "core/clock.h"
#include "core/events.h"
#include "updater/settings.h"
#include "updater/updater.h"

namespace bv::updater {

class SelfUpdater final : public Updater {
 public:
  struct Deps {
    std::shared_ptr<UpdaterPending> state;  // null: "not initialised"
    EventSink* events = nullptr;            // outlives this
    std::shared_ptr<Clock> clock;
    Settings settings;
    Timings timings;
    // Asks the application to shut down gracefully and start the program
    // again; returns at once.
    std::function<void()> restart;
  };
  explicit SelfUpdater(Deps deps);

  void check(bool manual) override;
  Status install(bool restart) override;

 private:
  // One pass over the endpoints; an engaged result is a newer release.
  Result<std::optional<PendingUpdate>> fetch_release();
  // The package bytes, reporting each piece.
  Result<std::string> download(const PendingUpdate& update);

  Deps d_;
};

}  // namespace bv::updater
