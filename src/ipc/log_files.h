// The page's access to the diagnostic log: the tail of the newest log file
// and the page's own log lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json/json.h"
#include "core/log/log.h"

namespace bv::ipc {

inline constexpr uint64_t kMaxTailLines = 2000;

// The last `lines` lines (0 taken as 1, at most 2000) of the newest log file
// ("bv.log" or "bv.log.*", by last-write time) in `logs_dir`, joined by line
// feeds without a final one. "" when the folder or a log file is missing.
// Errors: the system's text of an unlistable folder or an unreadable file;
// "stream did not contain valid UTF-8" for a line that is not UTF-8.
Result<std::string> tail_log(const std::filesystem::path& logs_dir, uint64_t lines);

// The level of a page log line: error, warn/warning, debug, else info
// (ASCII letters compared without case).
log::Level frontend_level(std::string_view level);

// The line of a page log event: the message, a blank and the fields as
// compact JSON with sorted keys ("{}" when none). Line breaks are escaped
// so one event stays one log line.
std::string frontend_line(std::string_view message, const std::optional<Json>& fields);

// Escapes CR and LF as \r and \n.
std::string escape_line_breaks(std::string_view s);

}  // namespace bv::ipc
