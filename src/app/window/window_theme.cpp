/*
 * Keeps one word in a small file in the folder the caller passes: the reader compares the first
 * line with the same "dark" that the writer puts there, so the two must change together.
 */
#include "app/window/window_theme.h"

#include <fstream>
#include <string>
#include <system_error>

namespace bv::app::window {
namespace {
constexpr const char* kFileName = "window-theme";
}  // namespace

bool read_dark_theme(const std::filesystem::path& app_data_dir) {
  std::ifstream in(app_data_dir / kFileName);
  std::string text;
  if (!in || !std::getline(in, text)) return false;
  return text == "dark";
}

Status write_dark_theme(const std::filesystem::path& app_data_dir, bool dark) {
  const auto path = app_data_dir / kFileName;
  // The temporary file lies in the same folder, so the rename never crosses file systems.
  const auto temp = app_data_dir / (std::string(kFileName) + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << (dark ? "dark" : "light") << '\n';
    if (!out.flush()) return Error("window theme not written: " + temp.string());
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) return Error("window theme not written: " + ec.message());
  return {};
}

}  // namespace bv::app::window
