/*
 * Builds the text of one log event: UTC time, level, target, message and name=value fields, ended
 * by a newline. append_line does the work and extends the caller's string without clearing it;
 * format_line calls it on a fresh one. No state is kept between calls, so threads can format at
 * the same time if each has its own string.
 */
#include "app/logging/format.h"

#include <cstring>
#include <ctime>

namespace bv::app::logging {

std::string_view level_name(log::Level level) {
  switch (level) {
    case log::Level::Error: return "ERROR";
    // Padded to five characters so that the targets after it line up.
    case log::Level::Warn: return " WARN";
    case log::Level::Info: return " INFO";
    case log::Level::Debug: return "DEBUG";
    case log::Level::Trace: return "TRACE";
  }
  return " INFO";
}

namespace {
std::string_view level_color(log::Level level) {
  switch (level) {
    case log::Level::Error: return "\x1b[31m";
    case log::Level::Warn: return "\x1b[33m";
    case log::Level::Info: return "\x1b[32m";
    case log::Level::Debug: return "\x1b[34m";
    case log::Level::Trace: return "\x1b[35m";
  }
  return "";
}

// gmtime_r fills the caller's own struct, where gmtime would share one static buffer between
// threads.
std::tm utc(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}
}  // namespace

namespace {
// Fills exactly width places from the right, with leading zeros and no terminator: 7 in width 2
// gives "07", and 123 gives "23". A negative v would produce characters below '0'.
void put_digits(char* at, long long v, int width) {
  for (int i = width - 1; i >= 0; --i, v /= 10) at[i] = static_cast<char>('0' + v % 10);
}

// Ten characters of date, "T", eight of time, ".", six of microseconds and "Z" make 27; buffers
// add one for the terminator.
constexpr size_t kTimeLen = 27;

// A field named for a secret (secret, client_secret, password, passwd, in
// any letter case) is written as "***" whatever its value holds: the mask
// of a written line would stop at the first blank of the value.
bool secret_field(std::string_view name) {
  // Only the end of the name counts, so "client_secret" matches and "secret_id" does not. The name
  // alone is folded to lower case, so the words passed in must already be lower case.
  auto ends_with = [&](std::string_view word) {
    if (name.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      char c = name[name.size() - word.size() + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  return ends_with("secret") || ends_with("password") || ends_with("passwd");
}

// Formatted by hand: this runs on every emitting thread for every line.
void write_time(std::chrono::system_clock::time_point t, char (&buf)[kTimeLen + 1]) {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(t.time_since_epoch());
  // Rounds down instead of toward zero, so in_day is never negative, as put_digits needs. One
  // microsecond before 1970 gives day -1 and in_day 86,399,999,999, which prints as
  // 23:59:59.999999.
  const auto day = floor<days>(us);
  const year_month_day ymd{sys_days(day)};
  const long long in_day = (us - day).count();
  const long long secs = in_day / 1'000'000;
  // The template supplies the separators and the terminator; the calls below overwrite only its
  // digits.
  std::memcpy(buf, "0000-00-00T00:00:00.000000Z", kTimeLen + 1);
  put_digits(buf, static_cast<int>(ymd.year()), 4);
  put_digits(buf + 5, static_cast<unsigned>(ymd.month()), 2);
  put_digits(buf + 8, static_cast<unsigned>(ymd.day()), 2);
  put_digits(buf + 11, secs / 3600, 2);
  put_digits(buf + 14, secs / 60 % 60, 2);
  put_digits(buf + 17, secs % 60, 2);
  put_digits(buf + 20, in_day % 1'000'000, 6);
}
}  // namespace

std::string format_time(std::chrono::system_clock::time_point t) {
  char buf[kTimeLen + 1];
  write_time(t, buf);
  return std::string(buf, kTimeLen);
}

std::string utc_date(std::chrono::system_clock::time_point t) {
  std::tm tm = utc(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string format_line(std::chrono::system_clock::time_point t, log::Level level, std::string_view target,
                        std::string_view message, const log::Fields& fields, bool color) {
  std::string line;
  append_line(line, t, level, target, message, fields, color);
  return line;
}

void append_line(std::string& line, std::chrono::system_clock::time_point t, log::Level level, std::string_view target,
                 std::string_view message, const log::Fields& fields, bool color) {
  // The fixed parts take 37 of the 40: time 27, level 5, three blanks, a colon and the newline.
  // Each field adds a blank and "=", and the colour codes need 25 of their 32. One reservation
  // then covers the whole line.
  size_t size = 40 + target.size() + message.size();
  for (const auto& f : fields) size += 2 + f.name.size() + f.value.size();
  line.reserve(line.size() + size + (color ? 32 : 0));
  char time[kTimeLen + 1];
  write_time(t, time);
  if (color) line += "\x1b[2m";
  line.append(time, kTimeLen);
  if (color) line += "\x1b[0m";
  line += ' ';
  if (color) line += level_color(level);
  line += level_name(level);
  if (color) line += "\x1b[0m";
  line += ' ';
  if (color) line += "\x1b[2m";
  line += target;
  line += ':';
  if (color) line += "\x1b[0m";
  line += ' ';
  line += message;
  bool first = message.empty();  // an event without a message starts with its fields
  for (const auto& f : fields) {
    if (!first) line += ' ';
    first = false;
    line += f.name;
    line += '=';
    line += secret_field(f.name) ? std::string_view("***") : std::string_view(f.value);
  }
  line += '\n';
}

}  // namespace bv::app::logging
