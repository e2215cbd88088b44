// Names and addresses of attachments as the service sends them: the cleaned
// name never leaves its folder and is never empty, ".", ".." or too long.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/text/text.h"
#include "download/file_names.h"

namespace dl = bv::download;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string name = dl::sanitize_filename(text);
  if (name.empty() || name == "." || name == ".." || name.size() > dl::kNameMaxBytes) __builtin_trap();
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) __builtin_trap();
  if (!bv::text::valid_utf8(name)) __builtin_trap();
  bv::db::AttachmentRow row;
  row.id = "a1";
  row.name = std::string(text);
  row.created_at = 1700000000000;
  const std::filesystem::path root = "/files";
  if (!dl::path_inside(root, dl::final_path_for(root, row))) __builtin_trap();
  if (!dl::path_inside(root, dl::part_path_for(root, row))) __builtin_trap();
  (void)dl::strip_url_query(text);
  return 0;
}
