/*
 * Tries the resolved program path first and /proc/self/exe second, since execv returns only when
 * it fails.
 */
#include "updater/relaunch.h"

#include <unistd.h>

#include "core/own_program.h"

namespace bv::updater {

void relaunch(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers borrow the strings in `args`, which must stay unchanged until execv.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (auto path = own_program_path(); path.ok()) ::execv(path->c_str(), argv.data());
  ::execv("/proc/self/exe", argv.data());
}

}  // namespace bv::updater
