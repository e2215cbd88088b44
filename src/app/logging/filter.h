// The level filter: a default level and per-target levels, read from the
// environment variable BV_LOG ("info" when unset or unparsable).
//
// Syntax: comma-separated directives, each "LEVEL", "TARGET" (all levels) or
// "TARGET=LEVEL"; LEVEL is one of off, error, warn, info, debug, trace (any
// case). A target directive applies to that target and to every target below
// it ("a::b" covers "a::b::c"); the longest matching target wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log.h"

namespace bv::app::logging {

inline constexpr const char* kFilterVariable = "BV_LOG";

class LevelFilter {
 public:
  // The "info" filter.
  LevelFilter() = default;
  // Parses directives; nothing when any directive does not parse.
  static std::optional<LevelFilter> parse(std::string_view directives);
  // From BV_LOG, or "info".
  static LevelFilter from_env();

  bool enabled(log::Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    int max_level;  // 0 = off
  };
  int default_level_ = static_cast<int>(log::Level::Info);
  std::vector<Directive> directives_;
};

}  // namespace bv::app::logging
