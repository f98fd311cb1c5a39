/*
 * Checks Error, which holds a message, an optional cause and an optional OS failure. to_string
 * walks the cause chain from the outermost message inward. fail and fail_with_cause build the
 * error branch of a Result. os_failure returns the nearest OS failure found along the chain.
 */
#include "logging_utils/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace quelto {
namespace {

TEST(Error, RendersOutermostMessageFirstWithCausesJoined) {
  const Error root("connection refused");
  const Error middle("register read timed out", root);
  const Error outer("calibration failed", middle);
  // Each link's message is joined to the next by ": ". message() returns only the outer error's
  // own part.
  EXPECT_EQ(outer.to_string(), "calibration failed: register read timed out: connection refused");
  EXPECT_EQ(outer.message(), "calibration failed");
  ASSERT_NE(outer.cause(), nullptr);
  // cause() follows one link at a time, and the root has no cause.
  EXPECT_EQ(outer.cause()->cause()->message(), "connection refused");
  EXPECT_EQ(root.cause(), nullptr);
}

TEST(Error, FailHelpersBuildTheErrorBranch) {
  // fail formats its arguments into the {} placeholders of its message.
  const Result<int> plain = fail("value {} out of range", 7);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().to_string(), "value 7 out of range");

  // fail_with_cause puts the new message in front of the cause's full text.
  const Result<void> wrapped = fail_with_cause("matrix row 2", plain.error());
  EXPECT_EQ(wrapped.error().to_string(), "matrix row 2: value 7 out of range");
}

TEST(Error, KeepsTheNearestOsFailureOfItsChain) {
  EXPECT_EQ(Error("plain").os_failure(), nullptr);
  // os_error renders the OS description with its number. The path is stored but does not appear in
  // to_string.
  const Error opened = os_error(ENOENT, "/no/such.qlto");
  EXPECT_EQ(opened.to_string(), "No such file or directory (os error 2)");
  // The OS failure is found two links down, through an Error that has none of its own.
  const Error outer("Failed to open", Error("middle", opened));
  ASSERT_NE(outer.os_failure(), nullptr);
  EXPECT_EQ(outer.os_failure()->error_number, ENOENT);
  EXPECT_EQ(outer.os_failure()->path, "/no/such.qlto");
  // An OsFailure can also be passed straight to the constructor, and an outer error still finds
  // it.
  const Error refused("already exists", OsFailure{EEXIST, "taken.qlto"});
  EXPECT_EQ(Error("outer", refused).os_failure()->error_number, EEXIST);
}

}  // namespace
}  // namespace quelto
