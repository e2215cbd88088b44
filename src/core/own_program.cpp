/*
 * Reads the link's own text without resolving it, then strips the deletion mark, so the returned
 * path is not checked to exist.
 */
#include "core/own_program.h"

namespace bv {

std::string program_path_from_link(std::string_view link_text) {
  constexpr std::string_view kDeleted = " (deleted)";
  // "/usr/bin/app (deleted)" becomes "/usr/bin/app".
  if (link_text.size() > kDeleted.size() && link_text.ends_with(kDeleted)) link_text.remove_suffix(kDeleted.size());
  return std::string(link_text);
}

Result<std::filesystem::path> own_program_path(const std::filesystem::path& self_link) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink(self_link, ec);
  if (ec) return Error(ec.message()).context("locate the program");
  return std::filesystem::path(program_path_from_link(target.string()));
}

}  // namespace bv
