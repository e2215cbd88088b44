/*
 * Converts local paths to page URLs and back; the way back decodes first, then resolves links, and
 * only then tests that the target lies in the files folder.
 */
#include "app/window/file_url.h"

#include "app/window/scopes.h"
#include "core/text/text.h"

namespace bv::app::window {
namespace fs = std::filesystem;

std::string file_url_for(const fs::path& path) {
  return std::string(kFileUrlPrefix) + text::percent_encode(path.string());
}

Result<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be present: "%4" fails here, while "%41" passes and gives "A".
    if (i + 2 >= text.size()) return Error("malformed escape");
    const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return Error("malformed escape");
    const char c = static_cast<char>(hi * 16 + lo);
    // A NUL would end the path early in system calls that take C strings.
    if (c == '\0') return Error("encoded NUL");
    out += c;
    i += 2;
  }
  return out;
}

Result<fs::path> resolve_file_url(std::string_view url, const fs::path& files_dir) {
  if (url.substr(0, kFileUrlPrefix.size()) != kFileUrlPrefix) return Error("not a local-file URL");
  std::string_view rest = url.substr(kFileUrlPrefix.size());
  // Cut before decoding, so an encoded "%3F" remains part of the file name.
  if (const size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  auto decoded = percent_decode(rest);
  if (!decoded.ok()) return std::move(decoded).error();
  std::string path = std::move(decoded).value();
  // Makes the path absolute, so it is never resolved against the working directory.
  if (path.empty() || path.front() != '/') path = "/" + path;
  if (files_dir.empty()) return Error("no files folder");
  std::error_code ec;
  // Both paths are made canonical before the comparison; otherwise ".." or a symbolic link could
  // lead out of a folder that the text seems to be in.
  const fs::path target = fs::canonical(path, ec);
  if (ec) return Error("cannot resolve " + path);
  const fs::path root = fs::canonical(files_dir, ec);
  if (ec) return Error("cannot resolve the files folder");
  if (!is_strictly_below(target, root)) return Error("outside the files folder: " + path);
  if (!fs::is_regular_file(target, ec)) return Error("not a file: " + path);
  return target;
}

}  // namespace bv::app::window
