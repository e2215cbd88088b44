#include "updater/relaunch.h"

#include <unistd.h>

#include <climits>

namespace bv::updater {

std::string relaunch_path(std::string_view self_exe_link) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (self_exe_link.size() > kDeleted.size() && self_exe_link.ends_with(kDeleted))
    self_exe_link.remove_suffix(kDeleted.size());
  return std::string(self_exe_link);
}

void relaunch(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    std::string path = relaunch_path(std::string_view(buf, static_cast<size_t>(n)));
    ::execv(path.c_str(), argv.data());
  }
  ::execv("/proc/self/exe", argv.data());
}

}  // namespace bv::updater
