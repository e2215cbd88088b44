// What the stream engine calls besides the page and the notification
// service: the thinking tickers of a thread, and the catch-up after each
// successful connection. Implemented outside core/sse (core/fake_typing,
// core/sync) and handed to the engine, so the engine includes neither.
#pragma once

#include <string_view>

namespace bv::sse {

// Thread-safe; called on the engine's loop, in stream order.
class ThreadTickers {
 public:
  virtual ~ThreadTickers() = default;
  // Ends the ticker of a (trimmed) thread id.
  virtual void stop(std::string_view thread_id) = 0;
  // Moves the deadline of a (trimmed) thread id's ticker forward.
  virtual void touch(std::string_view thread_id) = 0;
};

// Thread-safe; called on the engine's loop once a connection is live. Must
// return at once (the pass runs elsewhere).
class CatchupTrigger {
 public:
  virtual ~CatchupTrigger() = default;
  virtual void trigger() = 0;
};

}  // namespace bv::sse
