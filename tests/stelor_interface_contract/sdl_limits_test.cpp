/*
 * Checks first_sdl_limit_violation on commands assembled byte by byte, so it also sees
 * combinations the SdlCommand setters would refuse. Also checks how the swept-mode HFOV cap
 * depends on frame rate.
 */
#include "stelor_interface_contract/sdl_limits.h"

#include <gtest/gtest.h>

namespace quelto::stelor_interface_contract {
namespace {

// Raw codes in the command's units: half-fps, tenths of a degree, signed tenths of a degree for
// the centre, tenths of a GHz, and the ramp-length byte.
struct LimitCase {
  const char* name;
  std::uint8_t frame_rate_code;
  std::uint16_t hfov_code;
  std::int16_t centre_code;
  std::uint8_t bandwidth_code;
  std::uint8_t ramp_length;
  SdlLimitViolation expected;
};

SdlCommand raw_command(const LimitCase& c) {
  SdlCommand command;
  command.bytes[0] = static_cast<std::uint8_t>(SdlState::PointCloud);
  command.bytes[1] = c.frame_rate_code;
  command.set<std::uint16_t>(2, c.hfov_code);
  command.set<std::int16_t>(4, c.centre_code);
  command.bytes[6] = c.bandwidth_code;
  command.bytes[7] = c.ramp_length;
  return command;
}

// Only the first violation is reported, so cases with several faults pin the order: ramp length,
// including V8_192us, is checked before bandwidth. Code 40 with 1000 is 20 fps at exactly 100°,
// which is allowed; 1001 is over the cap. A non-zero centre is refused in both modes.
TEST(SdlLimits, FirstViolationInCheckOrder) {
  using enum SdlLimitViolation;
  const LimitCase cases[] = {
      {"defaults", 20, 450, 0, 60, 2, None},
      {"unsupported bandwidth", 20, 450, 0, 50, 2, RampBandwidth},
      {"8.192 us ramp before anything else", 0, 0, 5, 50, 1, RampLength},
      {"unknown ramp length", 20, 450, 0, 60, 3, RampLength},
      {"20 fps at the 100 deg cap", 40, 1000, 0, 90, 2, None},
      {"20 fps just above the cap", 40, 1001, 0, 90, 2, HfovAboveCap},
      {"1 fps at 120 deg", 2, 1200, 0, 20, 2, None},
      {"static line", 170, 0, 0, 40, 2, None},
      {"hfov 0 without the sentinel", 20, 0, 0, 60, 2, LinescanSentinel},
      {"sentinel with a swept hfov", 170, 450, 0, 60, 2, LinescanSentinel},
      {"centre while swept", 20, 450, 10, 60, 2, CentreWhileSwept},
      {"centre on a static line", 170, 0, -10, 60, 2, CentreInLinescan},
      {"0.5 fps", 1, 450, 0, 60, 2, FrameRateRange},
      {"20.5 fps", 41, 450, 0, 60, 2, FrameRateRange},
  };
  for (const LimitCase& c : cases) {
    EXPECT_EQ(first_sdl_limit_violation(raw_command(c)), c.expected) << c.name;
  }
}

// The cap stays at 120° up to 11 fps (code 22), then falls to 100° at 20 fps (code 40).
TEST(SdlLimits, HfovCapFallsWithFrameRate) {
  EXPECT_EQ(swept_hfov_cap_deg(2), 120);
  EXPECT_EQ(swept_hfov_cap_deg(22), 120);  // 11 fps
  EXPECT_EQ(swept_hfov_cap_deg(23), 119);  // 11.5 fps
  EXPECT_EQ(swept_hfov_cap_deg(28), 113);  // 14 fps
  EXPECT_EQ(swept_hfov_cap_deg(36), 104);  // 18 fps
  EXPECT_EQ(swept_hfov_cap_deg(40), 100);  // 20 fps
}

}  // namespace
}  // namespace quelto::stelor_interface_contract
