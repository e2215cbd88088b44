/*
 * Checks that each context call wraps an error in a new outermost message while root keeps the
 * first cause, and that a success keeps its value.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace bv {
namespace {

Result<int> parse(bool fail) {
  if (fail) return Error("invalid digit");
  return 7;
}

TEST(ErrorTest, ContextChainsOuterFirst) {
  auto r = parse(true);
  ASSERT_FALSE(r.ok());
  Error e = r.error().context("read config").context("setup");
  EXPECT_EQ(e.message(), "setup");
  EXPECT_EQ(e.root(), "invalid digit");
  EXPECT_EQ(e.chain(), "setup: read config: invalid digit");
  EXPECT_EQ(parse(false).context("unused").value(), 7);
}

}  // namespace
}  // namespace bv
