#include "logging_utils/log_throttle.h"

#include <gtest/gtest.h>

namespace quelto::logging_utils {
namespace {

using namespace std::chrono_literals;

TEST(LogThrottle, AdmitsOnePerIntervalAndCountsTheRest) {
  const LogThrottle::Clock::time_point start{};
  struct Step {
    std::chrono::milliseconds at;
    std::optional<std::uint64_t> admitted;  // with the count held back before it
  };
  const Step steps[] = {
      {0ms, 0},                // the first occurrence is always told
      {1ms, std::nullopt},     // then held back ...
      {999ms, std::nullopt},   // ... up to the end of the interval
      {1000ms, 2},             // a full interval on: told, with the two held back
      {1500ms, std::nullopt},  //
      {5000ms, 1},             // a quiet spell does not bank admissions
      {5001ms, std::nullopt},  //
  };
  LogThrottle throttle(1s);
  for (const Step& step : steps) {
    EXPECT_EQ(throttle.admit(start + step.at), step.admitted) << step.at.count() << " ms";
  }
}

}  // namespace
}  // namespace quelto::logging_utils
