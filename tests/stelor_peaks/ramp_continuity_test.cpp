/*
 * Checks classify_ramp_step over a table of previous and current ramp counters, with and without
 * an announced maximum counter, against the expected step kind and the number of ramps missing.
 * With a maximum of 2719 the counter wraps to 0 after it; without one, any step back to a lower
 * value counts from 0. Counters above the announced maximum are treated as plain succession.
 */
#include "stelor_peaks/ramp_continuity.h"

#include <gtest/gtest.h>

namespace quelto::stelor_peaks {
namespace {

using Kind = RampStep::Kind;

struct StepCase {
  std::uint16_t last;
  std::uint16_t current;
  std::optional<std::uint16_t> max;
  Kind kind;
  std::uint32_t missing;
};

TEST(RampContinuity, ClassifiesEachStep) {
  // 2718→1 under max 2719 misses 2719 and 0; without a maximum, 10→4 misses only 0..3, and 10→0 or
  // 65535→0 is in order.
  const StepCase cases[] = {
      {10, 11, 2719, Kind::InOrder, 0},
      {11, 11, 2719, Kind::Duplicate, 0},
      {11, 14, 2719, Kind::Gap, 2},
      {2719, 0, 2719, Kind::InOrder, 0},  // the frame wrapped in order
      {2718, 1, 2719, Kind::Gap, 2},
      {10, 11, std::nullopt, Kind::InOrder, 0},
      {10, 10, std::nullopt, Kind::Duplicate, 0},
      {10, 14, std::nullopt, Kind::Gap, 3},
      {10, 4, std::nullopt, Kind::Gap, 4},  // wrapped: ramps 0..3 missing
      {10, 0, std::nullopt, Kind::InOrder, 0},
      {65535, 0, std::nullopt, Kind::InOrder, 0},
      {3000, 3001, 2719, Kind::InOrder, 0},  // above the announced maximum: plain succession
      {3000, 3005, 2719, Kind::Gap, 4},
  };
  for (const auto& c : cases) {
    // Each case is checked on its own, and a failure is labelled with its last → current pair.
    const RampStep step = classify_ramp_step(c.last, c.current, c.max);
    EXPECT_EQ(step.kind, c.kind) << c.last << " -> " << c.current;
    EXPECT_EQ(step.missing, c.missing) << c.last << " -> " << c.current;
  }
}

}  // namespace
}  // namespace quelto::stelor_peaks
