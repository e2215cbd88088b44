#include "platform/linux/autostart_entry.h"

#include "build_config.h"

namespace bv::platform {

std::filesystem::path autostart_entry_path(const std::filesystem::path& config_home) {
  return config_home / "autostart" / (std::string(build::kIdentifier) + ".desktop");
}

std::string quote_exec_argument(const std::string& arg) {
  std::string escaped;
  bool needs_quotes = arg.empty();
  for (char c : arg) {
    switch (c) {
      case ' ': case '\t': case '\n': case '\'': case '>': case '<': case '~': case '|': case '&':
      case ';': case '*': case '?': case '#': case '(': case ')': case '=':
        needs_quotes = true;
        escaped += c;
        break;
      case '"': case '`': case '$': case '\\':
        needs_quotes = true;
        escaped += '\\';
        escaped += c;
        break;
      case '%':
        escaped += "%%";
        break;
      default:
        escaped += c;
    }
  }
  std::string out = needs_quotes ? "\"" + escaped + "\"" : escaped;
  // The desktop file's string escapes apply on top of the Exec quoting.
  std::string line;
  for (char c : out) {
    if (c == '\\') line += "\\\\";
    else if (c == '\n') line += "\\n";
    else line += c;
  }
  return line;
}

std::string autostart_entry_text(const std::filesystem::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + std::string(build::kProductName) + "\n"
         "Comment=Start " + build::kProductName + " at login\n"
         "Exec=" + quote_exec_argument(program.string()) + " --minimized\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace bv::platform
