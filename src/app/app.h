// The host's entry: start-up order, setup step, run events and shutdown.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace bv::app {

// True when any argument, the program path included, is exactly "--minimized".
bool has_minimized_flag(const std::vector<std::string>& args);

// Runs the program on `platform` until its loop ends; returns the exit code.
int run(platform::Platform& platform, const std::vector<std::string>& args);

}  // namespace bv::app
