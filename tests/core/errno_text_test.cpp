/*
 * Checks that errno_text gives the system's wording for known numbers and, where there is none, a
 * text that carries the number, sign included.
 */
#include "core/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace bv {
namespace {

TEST(ErrnoText, NamesKnownAndUnknownNumbers) {
  struct Case {
    int number;
    const char* text;
  } cases[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {123456, "Unknown error 123456"},
      {-1, "Unknown error -1"},
  };
  for (const auto& c : cases) EXPECT_EQ(errno_text(c.number), c.text) << c.number;
}

}  // namespace
}  // namespace bv
