// One event-stream request, shared by the stream engine and the shared-agent
// stream: open it, wait for the response head within a limit read from the
// clock, hand on the body piece by piece, and say how it ended.
//
// Threads: runs on the caller's thread; waits in slices of at most
// `max_wait` real time (the caller's turn hook may shorten a slice), so a
// transfer wake-up, a moved clock or the caller's own state is seen between
// slices. The transfer is closed on every way out.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/http/http_client.h"
#include "core/sse/sse_transfer.h"

namespace bv::sse {

struct SessionEnd {
  enum class Kind {
    Abandoned,     // the caller's turn hook ended it
    Refused,       // status 401 or 403
    HttpStatus,    // another status outside 200..299
    ConnectError,  // no response head (the client's text, or the head limit)
    ReadError,     // the body broke off (the client's text)
    Eof,           // the body ended normally
  };
  Kind kind = Kind::Abandoned;
  long status = 0;
  std::string error;
};

struct SessionHooks {
  // The head arrived with a status in 200..299; the body follows.
  std::function<void(long status)> on_live;
  // One piece of the body, in order.
  std::function<void(std::string_view piece)> on_piece;
  // Called before every wait with whether the head has arrived; false ends
  // the session as Abandoned. May shorten `wait` (a deadline of its own).
  std::function<bool(bool live, Millis& wait)> turn;
};

SessionEnd run_stream_session(SseTransfer& transfer, const Clock& clock, const std::string& url,
                              const http::Headers& headers, Millis header_timeout, Millis max_wait, SessionHooks hooks);

}  // namespace bv::sse
