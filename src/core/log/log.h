// The logging facade every module writes through.
//
// An event has a level, a target (the emitting module's path, for example
// "brivane_windows::core::sse", or "frontend" for the page's lines), a message and
// named fields rendered as name=value after the message. Until the log is set
// up (app/logging) events are discarded. Emitting never waits for the disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bv::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Field {
  std::string name;
  std::string value;
};
using Fields = std::vector<Field>;

// Where formatted events go; installed once by the logging set-up.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void event(Level level, std::string_view target, std::string_view message, const Fields& fields) = 0;
};

// Installs the process-wide subscriber. Returns false (and keeps the first)
// when one is installed already. The subscriber lives until the process ends.
bool install(Subscriber* subscriber);
bool installed();

bool enabled(Level level, std::string_view target);
void event(Level level, std::string_view target, std::string_view message, const Fields& fields = {});

inline void error(std::string_view target, std::string_view message, const Fields& f = {}) {
  event(Level::Error, target, message, f);
}
inline void warn(std::string_view target, std::string_view message, const Fields& f = {}) {
  event(Level::Warn, target, message, f);
}
inline void info(std::string_view target, std::string_view message, const Fields& f = {}) {
  event(Level::Info, target, message, f);
}
inline void debug(std::string_view target, std::string_view message, const Fields& f = {}) {
  event(Level::Debug, target, message, f);
}
inline void trace(std::string_view target, std::string_view message, const Fields& f = {}) {
  event(Level::Trace, target, message, f);
}

}  // namespace bv::log
