// The text of a system error number, safe from any thread (strerror_r; the
// plain strerror may share one buffer between threads).
#pragma once

#include <string>

namespace bv {

// "No such file or directory" for ENOENT; "Unknown error N" for a number the
// system does not know.
std::string errno_text(int error_number);

}  // namespace bv
