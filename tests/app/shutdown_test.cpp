// The program's shutdown steps against a real download manager and store.
#include <gtest/gtest.h>

#include "app/lifecycle.h"
#include "common/loopback_server.h"
#include "download/fixture.h"

namespace bv::testing {
namespace {

// The shutdown stops running jobs before it resets their rows: afterwards no
// job thread holds the manager (or, through it, the store) and the row stays
// queued for the next start.
TEST(ShutdownSteps, StopRunningDownloadsBeforeResettingTheirRows) {
  LoopbackServer server([](const HttpRequest&, Conn& c) { c.hold(); });
  Harness h;
  const auto id = h.queue(server.url("/held.bin"), "held.bin", 10);
  h.manager->spawn();
  ASSERT_TRUE(wait_until([&] { return server.open_now() == 1; }));

  app::AppState state;
  state.db = h.db;
  state.downloads = h.manager;
  auto steps = app::shutdown_steps_for(state);
  ASSERT_TRUE(steps.reset_downloading().ok());

  // Held by the harness, the state and the step itself; no thread.
  EXPECT_EQ(h.manager.use_count(), 3);
  EXPECT_EQ(h.row(id).state, db::attachment_state::kQueued);
}

}  // namespace
}  // namespace bv::testing
