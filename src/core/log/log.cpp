#include "core/log/log.h"

#include <atomic>

namespace bv::log {
namespace {
// The one process-wide subscriber: set once, never replaced or freed, like
// the process's standard streams.
std::atomic<Subscriber*> g_subscriber{nullptr};
}  // namespace

bool install(Subscriber* subscriber) {
  Subscriber* expected = nullptr;
  return g_subscriber.compare_exchange_strong(expected, subscriber);
}

bool installed() { return g_subscriber.load(std::memory_order_acquire) != nullptr; }

bool enabled(Level level, std::string_view target) {
  Subscriber* s = g_subscriber.load(std::memory_order_acquire);
  return s && s->enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message, const Fields& fields) {
  Subscriber* s = g_subscriber.load(std::memory_order_acquire);
  if (s && s->enabled(level, target)) s->event(level, target, message, fields);
}

}  // namespace bv::log
