// Starting the program again after an installed update: the program file
// that /proc/self/exe named at start may have been replaced by the package
// manager, in which case the link reads "PATH (deleted)" and PATH holds the
// new program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bv::updater {

// The path to start: the link's text without a trailing " (deleted)".
std::string relaunch_path(std::string_view self_exe_link);

// Replaces this process with the installed program and `args` (this run's
// arguments, args[0] included). Returns only when that failed.
void relaunch(const std::vector<std::string>& args);

}  // namespace bv::updater
