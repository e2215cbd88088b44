// The layout of one log line:
//   2025-03-01T08:15:30.123456Z  INFO brivane_windows::db: message name=value
// time in UTC with microseconds, the level right-aligned in five characters,
// the target, a colon, the message, then each field as name=value.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/log/log.h"

namespace bv::app::logging {

std::string_view level_name(log::Level level);  // "ERROR", " WARN", " INFO", "DEBUG", "TRACE"

// RFC 3339 UTC with six fractional digits and "Z".
std::string format_time(std::chrono::system_clock::time_point t);

// The UTC date "YYYY-MM-DD" of a time.
std::string utc_date(std::chrono::system_clock::time_point t);

// One line, ending in a line feed. `color` adds ANSI colour to the level.
void append_line(std::string& out, std::chrono::system_clock::time_point t, log::Level level, std::string_view target,
                 std::string_view message, const log::Fields& fields, bool color);
std::string format_line(std::chrono::system_clock::time_point t, log::Level level, std::string_view target,
                        std::string_view message, const log::Fields& fields, bool color);

}  // namespace bv::app::logging
