/*
 * Decides which URLs and paths may be opened. A URL is matched as text against fixed patterns; a
 * path is resolved on disk, then compared with each resolved root, so the comparison sees where
 * links and ".." lead. Success hands back the resolved path, which the router opens in place of
 * the page's text.
 */
#include "app/window/scopes.h"

#include "platform/linux/xdg.h"

namespace bv::app::window {
namespace fs = std::filesystem;

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with backtracking to the last star.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one more character and retries: "a*bc" on "abbc" fails at the
      // second "b", then matches with the star taking the first.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

const std::vector<std::string_view>& opener_url_patterns() {
  static const std::vector<std::string_view> patterns = {"mailto:*", "tel:*", "http://*", "https://*"};
  return patterns;
}

Status check_open_url(std::string_view url) {
  bool control = false;
  // Unsigned, so UTF-8 bytes from 0x80 up do not turn negative and count as control characters.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) control = true;
  if (!control)
    for (auto pattern : opener_url_patterns())
      if (glob_match(pattern, url)) return {};
  return Error("Not allowed to open url " + std::string(url));
}

ScopeRoots default_scope_roots(const fs::path& app_data_dir) {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  // $APPDATA and $APPLOCALDATA are one folder here.
  return ScopeRoots{{app_data_dir, platform::xdg_download_dir(), temp}};
}

bool is_strictly_below(const fs::path& canonical_path, const fs::path& canonical_root) {
  auto p = canonical_path.begin();
  for (auto r = canonical_root.begin(); r != canonical_root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    // Whole components are compared, so "/data/ab" is not below "/data/a".
    if (p == canonical_path.end() || *p != *r) return false;
  }
  for (; p != canonical_path.end(); ++p)
    if (!p->empty()) return true;
  return false;
}

Result<fs::path> check_open_path(const fs::path& path, const ScopeRoots& roots) {
  const Error refused("Not allowed to open path " + path.string());
  if (path.empty() || !path.is_absolute()) return refused;
  std::error_code ec;
  // Fails for a path that does not exist, which is therefore refused.
  const fs::path target = fs::canonical(path, ec);
  if (ec) return refused;
  for (const auto& root : roots.roots) {
    const fs::path base = fs::weakly_canonical(root, ec);
    if (ec || base.empty()) continue;
    if (is_strictly_below(target, base)) return target;
  }
  return refused;
}

}  // namespace bv::app::window
