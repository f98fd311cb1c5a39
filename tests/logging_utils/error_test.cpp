#include "logging_utils/error.h"

#include <gtest/gtest.h>

namespace quelto {
namespace {

TEST(Error, RendersOutermostMessageFirstWithCausesJoined) {
  const Error root("connection refused");
  const Error middle("register read timed out", root);
  const Error outer("calibration failed", middle);
  EXPECT_EQ(outer.to_string(), "calibration failed: register read timed out: connection refused");
  EXPECT_EQ(outer.message(), "calibration failed");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->cause()->message(), "connection refused");
  EXPECT_EQ(root.cause(), nullptr);
}

TEST(Error, FailHelpersBuildTheErrorBranch) {
  const Result<int> plain = fail("value {} out of range", 7);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().to_string(), "value 7 out of range");

  const Result<void> wrapped = fail_with_cause("matrix row 2", plain.error());
  EXPECT_EQ(wrapped.error().to_string(), "matrix row 2: value 7 out of range");
}

}  // namespace
}  // namespace quelto
