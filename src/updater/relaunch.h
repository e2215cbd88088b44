// Starting the program again after an installed update: the program file
// that /proc/self/exe named at start may have been replaced by the package
// manager; the installed program is found as core/own_program resolves it.
#pragma once

#include <string>
#include <vector>

namespace bv::updater {

// Replaces this process with the installed program and `args` (this run's
// arguments, args[0] included). Returns only when that failed.
void relaunch(const std::vector<std::string>& args);

}  // namespace bv::updater
