/*
 * Runs one streaming request on the calling thread and reduces its outcome to a SessionEnd. The
 * transfer's callbacks set live and pass body pieces to the hooks, while the loop checks the head
 * deadline, asks the turn hook and polls. Once a poll reports completion, the status and the
 * result decide the kind of end.
 */
#include "core/sse/stream_session.h"

#include <algorithm>

namespace bv::sse {

SessionEnd run_stream_session(SseTransfer& transfer, const Clock& clock, const std::string& url,
                              const http::Headers& headers, Millis header_timeout, Millis max_wait,
                              SessionHooks hooks) {
  using Kind = SessionEnd::Kind;
  bool live = false;
  SseTransfer::Callbacks callbacks;
  callbacks.on_head = [&](long status) {
    if (status < 200 || status > 299) return false;
    live = true;
    if (hooks.on_live) hooks.on_live(status);
    return true;
  };
  callbacks.on_body = [&](std::string_view piece) {
    if (hooks.on_piece) hooks.on_piece(piece);
    return true;
  };
  // Taken before the open, so time spent opening counts against the head limit.
  const auto header_deadline = clock.steady_now() + header_timeout;
  if (auto st = transfer.open(url, headers, std::move(callbacks)); !st)
    return SessionEnd{Kind::ConnectError, 0, st.error().chain()};
  // Declared after live and callbacks, so the transfer is closed while the locals its callbacks
  // refer to still exist.
  struct CloseOnExit {
    SseTransfer& t;
    ~CloseOnExit() { t.close(); }
  } close_on_exit{transfer};

  for (;;) {
    Millis wait = max_wait;
    if (!live) {
      const auto now = clock.steady_now();
      if (now >= header_deadline) return SessionEnd{Kind::ConnectError, 0, "timeout waiting for response headers"};
      // The cast drops fractions of a millisecond, so one is added: with 0.4 ms left the wait is 1
      // ms, not 0.
      wait = std::min(wait, std::chrono::duration_cast<Millis>(header_deadline - now) + Millis{1});
    }
    if (hooks.turn && !hooks.turn(live, wait)) return SessionEnd{Kind::Abandoned, 0, {}};
    clock.note_slice();
    auto done = transfer.poll(std::max(wait, Millis{1}));
    if (!done) continue;
    if (!transfer.head_seen()) return SessionEnd{Kind::ConnectError, 0, done->error};
    const long status = transfer.status();
    if (status == 401 || status == 403) return SessionEnd{Kind::Refused, status, {}};
    if (status < 200 || status > 299) return SessionEnd{Kind::HttpStatus, status, {}};
    if (done->ok) return SessionEnd{Kind::Eof, status, {}};
    return SessionEnd{Kind::ReadError, status, done->error};
  }
}

}  // namespace bv::sse
