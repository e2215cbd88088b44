/*
 * Turns directive text into a default level and a list of per-target levels, then tests each
 * event's level against the limit that applies to its target. Parsing is all or nothing: one bad
 * directive rejects the whole text, and from_env then uses the default filter.
 */
#include "app/logging/filter.h"

#include <cstdlib>

namespace bv::app::logging {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The numbers rise with verbosity and are compared with log::Level's own values in enabled(), so
// the two must stay in step.
std::optional<int> parse_level(std::string_view s) {
  std::string l;
  for (char c : s) l.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  if (l == "off") return 0;
  if (l == "error") return 1;
  if (l == "warn") return 2;
  if (l == "info") return 3;
  if (l == "debug") return 4;
  if (l == "trace") return 5;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The match must end at a "::" boundary: "a::b" covers "a::b::c" but not "a::bc", where only "c"
// follows the prefix.
bool covers(std::string_view directive, std::string_view target) {
  if (target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

}  // namespace

std::optional<LevelFilter> LevelFilter::parse(std::string_view text) {
  LevelFilter f;
  bool any = false;
  while (true) {
    size_t comma = text.find(',');
    std::string_view part = trim(text.substr(0, comma));
    // Empty parts are skipped, so "info,,a=warn" parses, while text of nothing but commas leaves
    // any false and gives no filter.
    if (!part.empty()) {
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        // Level names are tried first, so a bare "debug" sets the default and cannot name a
        // target. A later bare level replaces an earlier one.
        if (auto lvl = parse_level(part)) {
          f.default_level_ = *lvl;
        } else if (valid_target(part)) {
          f.directives_.push_back({std::string(part), 5});
        } else {
          return std::nullopt;
        }
      } else {
        std::string_view target = trim(part.substr(0, eq));
        auto lvl = parse_level(trim(part.substr(eq + 1)));
        if (!lvl || !valid_target(target)) return std::nullopt;
        f.directives_.push_back({std::string(target), *lvl});
      }
      any = true;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return f;
}

LevelFilter LevelFilter::from_env() {
  const char* v = std::getenv(kFilterVariable);
  if (!v) return LevelFilter();
  if (auto f = parse(v)) return *f;
  return LevelFilter();
}

bool LevelFilter::enabled(log::Level level, std::string_view target) const {
  int max = default_level_;
  size_t best = 0;
  bool found = false;
  for (const auto& d : directives_) {
    // With >=, the later of two equally long matches wins: "a=warn,a=debug" gives debug.
    if (covers(d.target, target) && (!found || d.target.size() >= best)) {
      max = d.max_level;
      best = d.target.size();
      found = true;
    }
  }
  return static_cast<int>(level) <= max;
}

}  // namespace bv::app::logging
