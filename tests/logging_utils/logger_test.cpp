/*
 * Checks the QLOG_* macros and their set-up. LogTarget derives a target name from a source path at
 * compile time. LogCapture records each message's level, target and text even before set-up.
 * Arguments are evaluated only when something listens. quelto_log_init reads the filter from
 * QUELTO_LOG once per process. The tests share this process-wide state, so they depend on running
 * in this file's order.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "logging_utils/log.h"
#include "logging_utils/log_capture.h"
#include "logging_utils/log_init.h"

namespace quelto::logging_utils {
namespace {

TEST(LogTarget, DerivesTheModulePathFromTheSourceFile) {
  // The target is the path after the last src directory, with directories joined by :: and the
  // extension dropped.
  static_assert(LogTarget("/work/main/src/stelor_pipeline/peak_sequencer.cpp").view() ==
                "stelor_pipeline::peak_sequencer");
  static_assert(LogTarget("/x/src/stelor_client/cbind/client_cpp.cpp").view() == "stelor_client::cbind::client_cpp");
  // With two src directories, only the part after the last one is used.
  static_assert(LogTarget("/a/src/b/src/quelto_recorder/cbind/recorder_cpp.cpp").view() ==
                "quelto_recorder::cbind::recorder_cpp");
  // Outside any src directory only the file's stem remains, as for this file's own target.
  static_assert(LogTarget("/elsewhere/tool.cpp").view() == "tool");
  // A tools directory is cut off in the same way as src.
  static_assert(LogTarget("/work/main/tools/stelor_sim/control_plane.cpp").view() == "stelor_sim::control_plane");
  SUCCEED();
}

TEST(Logger, CaptureSeesEveryLevelWithItsTargetBeforeAnySetUp) {
  LogCapture capture;
  int evaluated = 0;
  // The argument expression runs exactly once: ++evaluated + 1 gives 2.
  QLOG_WARN("DSP sequence drop detected: {} -> {} ({} dropped)", 10, 13, ++evaluated + 1);
  QLOG_TRACE("trace line");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, Level::Warn);
  // This file's path has no src or tools directory, so its target is just the stem.
  EXPECT_EQ(records[0].target, "logger_test");
  EXPECT_EQ(records[0].message, "DSP sequence drop detected: 10 -> 13 (2 dropped)");
  EXPECT_EQ(records[1].level, Level::Trace);
  // count matches on level and on a substring of the message.
  EXPECT_EQ(capture.count(Level::Warn, "sequence drop"), 1u);
  EXPECT_EQ(capture.count(Level::Info, "sequence drop"), 0u);
  EXPECT_EQ(evaluated, 1);
}

TEST(Logger, ArgumentsAreNotEvaluatedWhenNothingListens) {
  // Run before any set-up in this process, with no capture installed.
  ASSERT_FALSE(level_may_log(Level::Error));
  int evaluated = 0;
  // With no listener the macro skips its arguments, so the increment never runs.
  QLOG_ERROR("{}", ++evaluated);
  EXPECT_EQ(evaluated, 0);
}

TEST(Logger, SetUpReadsTheFilterFromTheEnvironmentOnce) {
  ASSERT_EQ(setenv("QUELTO_LOG", "warn,stelor_sdl=debug", 1), 0);
  // Reads QUELTO_LOG and installs the filter for the whole process.
  const auto first = quelto_log_init();
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  // level_may_log uses the filter's most verbose level, Debug here, so Trace is ruled out
  // everywhere.
  EXPECT_TRUE(level_may_log(Level::Debug));
  EXPECT_FALSE(level_may_log(Level::Trace));
  EXPECT_TRUE(detail::target_enabled(Level::Debug, "stelor_sdl::sdl_manager"));
  // target_enabled applies the level for each target: warn in general, debug under stelor_sdl.
  EXPECT_FALSE(detail::target_enabled(Level::Info, "stelor_receiver::stelor_receiver"));
  EXPECT_TRUE(detail::target_enabled(Level::Warn, "stelor_receiver::stelor_receiver"));

  const auto second = quelto_log_init();
  ASSERT_FALSE(second.has_value());
  // A second call fails and leaves the first filter in place.
  EXPECT_EQ(second.error().to_string(), "Logging has already been initialized. Call init_logging() only once.");
  ASSERT_EQ(setenv("QUELTO_LOG", "error", 1), 0);
  // A changed QUELTO_LOG is not read again, and stelor_sdl keeps its debug level.
  EXPECT_FALSE(quelto_log_init().has_value());
  EXPECT_TRUE(detail::target_enabled(Level::Debug, "stelor_sdl::sdl_manager"));
}

}  // namespace
}  // namespace quelto::logging_utils
