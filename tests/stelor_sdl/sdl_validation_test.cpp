/*
 * Checks validate_sdl_command against one table of commands, each built by editing a valid
 * command, and checks the single warning each one logs. swept and static_line build valid commands
 * through the SdlCommand factories. with_byte and with_hfov_code then overwrite raw fields, so
 * values the factories would refuse can still reach the validator. Each case runs under its own
 * LogCapture, so a warning from one case cannot count toward the next.
 */
#include "stelor_sdl/sdl_validation.h"

#include <gtest/gtest.h>

#include "logging_utils/log_capture.h"

namespace quelto::stelor_sdl {
namespace {

using logging_utils::Level;
using quelto_types::SdlStatus;
using namespace stelor_interface_contract;

// Builds a valid swept command in Idle state. The EXPECT_TRUE flags a configure call that rejects
// the given frame rate, field of view, centre or bandwidth, so a bad case fails here rather than
// in the validator.
SdlCommand swept(float fps, float hfov, float centre = 0.0f, float ghz = 6.0f) {
  SdlCommand command;
  EXPECT_TRUE(command.configure(SdlState::Idle, SdlRampLength::V16_384us, fps, hfov, centre, ghz));
  return command;
}
SdlCommand static_line(float centre = 0.0f) {
  // Dereferences the linescan result directly. The case with a -2 deg centre shows the factory
  // accepts centres that the validator then refuses.
  return *SdlCommand::linescan(SdlState::PointCloud, SdlRampLength::V16_384us, centre, 6.0f);
}
SdlCommand with_byte(SdlCommand command, std::size_t offset, std::uint8_t value) {
  command.bytes[offset] = value;
  return command;
}
SdlCommand with_hfov_code(SdlCommand command, std::uint16_t code) {
  // Writes the raw field-of-view code at offset 2. The cases show it counts tenths of a degree, so
  // 1001 is 100.1 deg, one step past the 100 deg cap at 20 fps.
  command.set<std::uint16_t>(2, code);
  return command;
}

TEST(SdlValidation, EachRuleInTurnWithItsWarning) {
  struct Case {
    const char* name;
    SdlCommand command;
    std::optional<SdlStatus> status;
    const char* warning;  // the one line logged, or null
  } cases[] = {
      {"45 deg at 10 fps", swept(10, 45), std::nullopt, nullptr},
      {"a static line", static_line(), std::nullopt, nullptr},
      {"100 deg at 20 fps", swept(20, 100), std::nullopt, nullptr},
      {"120 deg at 1 fps", swept(1, 120), std::nullopt, nullptr},
      {"113 deg at 14 fps", swept(14, 113), std::nullopt, nullptr},
      {"neither state nor status is judged", with_byte(with_byte(swept(10, 45), 0, 200), 8, 3), std::nullopt, nullptr},
      {"ramp length Unknown", with_byte(swept(10, 45), 7, 0), SdlStatus::InvalidParameter,
       "SDL validation failed: ramp_length must be V16_384us, got Some(Unknown)"},
      {"ramp length 8.192 us", with_byte(swept(10, 45), 7, 1), SdlStatus::InvalidParameter,
       "SDL validation failed: ramp_length must be V16_384us, got Some(V8_192us)"},
      {"ramp length 3", with_byte(swept(10, 45), 7, 3), SdlStatus::InvalidParameter,
       "SDL validation failed: ramp_length must be V16_384us, got None"},
      {"5 GHz", swept(10, 45, 0, 5), SdlStatus::InvalidParameter,
       "SDL validation failed: ramp_bandwidth 5 GHz is not supported"},
      {"centre while swept", swept(10, 45, 1.5f), SdlStatus::InvalidParameter,
       "SDL validation failed: hfov_center 1.5 deg requires hfov == 0 (static-line mode), got hfov 45 deg"},
      {"centre on a static line", static_line(-2.0f), SdlStatus::InvalidParameter,
       "SDL validation failed: linescan beam steering (hfov_center -2 deg) is temporarily unsupported by firmware; "
       "use a 0° center"},
      {"100.1 deg at 20 fps", with_hfov_code(swept(20, 100), 1001), SdlStatus::FovFpsError,
       "SDL validation failed: hfov 100.1 deg exceeds the 100 deg cap at 20 fps"},
      {"113.1 deg at 14 fps", with_hfov_code(swept(14, 113), 1131), SdlStatus::FovFpsError,
       "SDL validation failed: hfov 113.1 deg exceeds the 113 deg cap at 14 fps"},
      {"swept with the sentinel", with_byte(swept(10, 45), 1, 170), SdlStatus::InvalidParameter,
       "SDL validation failed: hfov and the linescan frame-rate sentinel (170) must agree (both for linescan, neither "
       "for swept); got hfov 45 deg, req_frame_rate 170"},
      {"20.5 fps", with_byte(swept(10, 45), 1, 41), SdlStatus::InvalidParameter,
       "SDL validation failed: frame rate 20.5 fps out of supported range [1, 20]"},
      {"0.5 fps", with_byte(swept(10, 45), 1, 1), SdlStatus::InvalidParameter,
       "SDL validation failed: frame rate 0.5 fps out of supported range [1, 20]"},
      {"hfov 0 without the sentinel", with_byte(static_line(), 1, 20), SdlStatus::InvalidParameter,
       "SDL validation failed: hfov and the linescan frame-rate sentinel (170) must agree (both for linescan, neither "
       "for swept); got hfov 0 deg, req_frame_rate 20"},
  };
  // The byte offsets used in the table, as the messages bear out: 0 is the state and 8 the status,
  // neither of them judged. 1 is the frame-rate code in half-fps steps: 41 is 20.5 fps, 1 is 0.5
  // fps and 170 is the linescan sentinel. 7 is the ramp length, where 3 maps to no known value and
  // so prints as None.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logging_utils::LogCapture log;
    EXPECT_EQ(validate_sdl_command(c.command), c.status);
    const auto records = log.records();
    if (c.warning == nullptr) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    // A failing case must log exactly one record, at Warn level under the validator's target, so a
    // second warning for the same command also fails.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Level::Warn);
    EXPECT_EQ(records[0].target, "stelor_sdl::sdl_validation");
    EXPECT_EQ(records[0].message, c.warning);
  }
}

}  // namespace
}  // namespace quelto::stelor_sdl
