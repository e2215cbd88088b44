/*
 * Turns start at login on or off by writing or deleting one desktop file. When enabling, the
 * program's own path is resolved first, the full text is built in memory, and that text goes to a
 * temporary sibling which is then renamed over the entry. The Exec value passes through two layers
 * of escaping, the TryExec value through the string layer alone. Nothing is remembered between
 * calls; the file on disk is the whole state.
 */
#include "platform/linux/autostart_entry.h"

#include <fstream>

#include "build_config.h"
#include "core/own_program.h"

namespace bv::platform {

std::filesystem::path autostart_entry_path(const std::filesystem::path& config_home) {
  return config_home / "autostart" / (std::string(build::kIdentifier) + ".desktop");
}

// For example, /opt/a b$c needs quotes for the space and the dollar sign: the first pass gives
// "/opt/a b\$c", and the second doubles the backslash to give "/opt/a b\\$c".
std::string quote_exec_argument(const std::string& arg) {
  std::string escaped;
  // Without quotes an empty argument would vanish from the command line, so it becomes "".
  bool needs_quotes = arg.empty();
  for (char c : arg) {
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\'':
      case '>':
      case '<':
      case '~':
      case '|':
      case '&':
      case ';':
      case '*':
      case '?':
      case '#':
      case '(':
      case ')':
      case '=':
        needs_quotes = true;
        escaped += c;
        break;
      case '"':
      case '`':
      case '$':
      case '\\':
        needs_quotes = true;
        escaped += '\\';
        escaped += c;
        break;
      // Exec reads a single % as the start of a field code. Doubling is enough, so this case does
      // not ask for quotes.
      case '%': escaped += "%%"; break;
      default: escaped += c;
    }
  }
  std::string out = needs_quotes ? "\"" + escaped + "\"" : escaped;
  // The desktop file's string escapes apply on top of the Exec quoting.
  std::string line;
  // One backslash in the argument ends up as four: the quoting made it two, and each of those is
  // doubled here.
  for (char c : out) {
    if (c == '\\') line += "\\\\";
    else if (c == '\n') line += "\\n";
    else line += c;
  }
  return line;
}

namespace {

// A value of the desktop file's string type: its escapes, nothing more.
std::string desktop_string(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

}  // namespace

std::string autostart_entry_text(const std::filesystem::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         std::string(build::kProductName) +
         "\n"
         "Comment=Start " +
         build::kProductName +
         " at login\n"
         "Exec=" +
         quote_exec_argument(program.string()) +
         " --minimized\n"
         // Once the program is removed, desktops skip the entry.
         "TryExec=" +
         desktop_string(program.string()) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Status set_autostart_entry(const std::filesystem::path& config_home, bool enabled,
                           const std::filesystem::path& self_link) {
  namespace fs = std::filesystem;
  const fs::path entry = autostart_entry_path(config_home);
  std::error_code ec;
  if (!enabled) {
    // Removing a file that is not there sets no error, so disabling twice succeeds.
    fs::remove(entry, ec);
    if (ec) return Error(ec.message()).context("remove " + entry.string());
    return {};
  }
  // Resolved before the disk is touched, so a failure here leaves an earlier entry as it was.
  auto program = own_program_path(self_link);
  if (!program.ok()) return std::move(program).error();
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return Error(ec.message()).context("create " + entry.parent_path().string());
  // Kept in the entry's own folder so that the rename stays on one filesystem.
  const fs::path tmp = entry.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << autostart_entry_text(*program);
    // A failed open also leaves the stream in a failed state, so this one check covers opening and
    // writing. The rename is reached only after it passes.
    if (!out.flush()) return Error("write failed").context("write " + tmp.string());
  }
  fs::rename(tmp, entry, ec);
  if (ec) return Error(ec.message()).context("write " + entry.string());
  return {};
}

}  // namespace bv::platform
