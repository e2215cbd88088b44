/*
 * Serves the tail of the newest log file and prepares the page's own log lines. tail_log picks a
 * file by write time, then streams it through a window of bounded size, so memory holds only the
 * wanted lines and not the whole file. The frontend functions map a level name and flatten a
 * message with its fields into one line.
 */
#include "ipc/log_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>

#include "core/errno_text.h"
#include "core/text/text.h"

namespace bv::ipc {
namespace fs = std::filesystem;

Result<std::string> tail_log(const fs::path& logs_dir, uint64_t lines) {
  std::error_code ec;
  auto st = fs::status(logs_dir, ec);
  if (ec || !fs::exists(st)) return std::string();
  fs::directory_iterator it(logs_dir, ec), end;
  if (ec) return Error(ec.message());

  std::optional<fs::path> chosen;
  fs::file_time_type chosen_time{};
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!text::valid_utf8(name)) continue;
    if (name != "bv.log" && name.rfind("bv.log.", 0) != 0) continue;
    std::error_code e;
    auto t = it->last_write_time(e);
    // An entry whose time cannot be read is passed over, so it does not fail the whole call.
    if (e) continue;
    // Among equal times the entry listed later wins.
    if (!chosen || t >= chosen_time) {
      chosen = it->path();
      chosen_time = t;
    }
  }
  if (!chosen) return std::string();

  std::ifstream in(*chosen, std::ios::binary);
  if (!in) return Error(errno_text(errno));
  // Clamped while still 64-bit, before the narrowing: 0 becomes 1 and 5000 becomes 2000.
  const size_t keep = static_cast<size_t>(std::clamp<uint64_t>(lines, 1, kMaxTailLines));
  std::deque<std::string> kept;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Checked for every line read, including those that later drop out of the window, so one bad
    // line near the start fails the call.
    if (!text::valid_utf8(line)) return Error("stream did not contain valid UTF-8");
    if (kept.size() == keep) kept.pop_front();
    kept.push_back(std::move(line));
  }
  if (in.bad()) return Error(errno_text(errno));
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '\n';
    out += kept[i];
  }
  return out;
}

log::Level frontend_level(std::string_view level) {
  const std::string l = text::ascii_lower(level);
  if (l == "error") return log::Level::Error;
  if (l == "warn" || l == "warning") return log::Level::Warn;
  if (l == "debug") return log::Level::Debug;
  return log::Level::Info;
}

std::string escape_line_breaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string frontend_line(std::string_view message, const std::optional<Json>& fields) {
  std::string line(message);
  line += ' ';
  // The replace handler substitutes invalid UTF-8 in the fields, where dump() would by default
  // throw.
  line += fields ? fields->dump(-1, ' ', false, Json::error_handler_t::replace) : "{}";
  return escape_line_breaks(line);
}

}  // namespace bv::ipc
