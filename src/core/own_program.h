// Where this program's own file is: what /proc/self/exe names. After the
// package manager has replaced the file (an installed update), the link reads
// "PATH (deleted)" and PATH holds the new program; both the restart after an
// update and the start-at-login entry want PATH.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace bv {

// The program path a link's text names: the text without a trailing
// " (deleted)" (a text that is nothing else is kept as it is).
std::string program_path_from_link(std::string_view link_text);

// This program's file, read from `self_link` (/proc/self/exe unless a test
// names another link).
Result<std::filesystem::path> own_program_path(const std::filesystem::path& self_link = "/proc/self/exe");

}  // namespace bv
