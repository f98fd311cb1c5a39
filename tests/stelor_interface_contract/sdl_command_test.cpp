/*
 * Tests SdlCommand, a nine-byte host command image, through its setters, the all-at-once
 * configure(), the linescan factory, its getters and to_string. The default image is checked byte
 * by byte. Setters are then shown to quantise to fixed steps and to reject out-of-range or
 * mode-changing values with an exact message, leaving the bytes untouched. configure() is shown to
 * validate its fields in a fixed order before it writes any of them. Raw byte writes show how the
 * getters report values they do not recognise, and the enum name and byte-conversion helpers are
 * checked last.
 */
#include "stelor_interface_contract/sdl_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace quelto::stelor_interface_contract {
namespace {

// Builds a PointCloud linescan command with the 16.384 μs ramp; if the factory fails, EXPECT_TRUE
// records the failure in the calling test.
SdlCommand linescan_command() {
  auto command = SdlCommand::linescan(SdlState::PointCloud, SdlRampLength::V16_384us, 0.0f, 6.0f);
  EXPECT_TRUE(command.has_value());
  return *command;
}

TEST(SdlCommand, DefaultIsThePowerOnImage) {
  const SdlCommand command;
  // Byte layout, as the getters read it: 0 is the state (0, Unknown); 1 is the frame rate in
  // half-fps steps (0x14 = 20 → 10 fps); 2–3 is the HFOV, low byte first, in tenths of a degree
  // (0x01C2 = 450 → 45°); 4–5 is the signed centre; 6 is the bandwidth in tenths of a GHz (0x3C =
  // 60 → 6 GHz); 7 is the ramp length (2 = V16_384us); 8 is the status (1 = MessageReadyForMCU).
  const std::array<std::uint8_t, 9> expected = {0x00, 0x14, 0xC2, 0x01, 0x00, 0x00, 0x3C, 0x02, 0x01};
  EXPECT_EQ(command.bytes, expected);
  EXPECT_EQ(command.req_state(), SdlState::Unknown);
  EXPECT_FLOAT_EQ(command.frame_rate_fps(), 10.0f);
  EXPECT_FLOAT_EQ(command.hfov_deg(), 45.0f);
  EXPECT_FLOAT_EQ(command.ramp_bandwidth_ghz(), 6.0f);
  EXPECT_EQ(command.ramp_length(), SdlRampLength::V16_384us);
  EXPECT_FALSE(command.is_linescan());
  EXPECT_EQ(command.to_string(),
            "SdlCommand { req_state: Unknown, req_frame_rate: 10 fps, req_hfov: 45 deg, req_hfov_center: 0 deg, "
            "req_ramp_bandwidth: 6 GHz, req_ramp_length: 16.384 μs, msg_status: MessageReadyForMCU }");
}

TEST(SdlCommand, SettersQuantiseHalfAwayFromZero) {
  SdlCommand command;
  // 10.26 fps × 2 = 20.52 rounds to code 21, which reads back as 10.5 fps.
  ASSERT_TRUE(command.set_frame_rate_fps(10.26f));
  EXPECT_EQ(command.frame_rate_code(), 21);
  EXPECT_FLOAT_EQ(command.frame_rate_fps(), 10.5f);
  // 0.55 GHz × 10 = 5.5 rounds up to code 6.
  ASSERT_TRUE(command.set_ramp_bandwidth_ghz(0.55f));
  EXPECT_EQ(command.ramp_bandwidth_code(), 6);
  // -0.05° × 10 = -0.5 rounds away from zero to -1, not to 0.
  ASSERT_TRUE(command.set_hfov_center_deg(-0.05f));
  EXPECT_EQ(command.hfov_center_code(), -1);
  // Both range endpoints are inclusive: +60° gives code 600 and 120° gives code 1200.
  ASSERT_TRUE(command.set_hfov_center_deg(60.0f));
  EXPECT_EQ(command.hfov_center_code(), 600);
  ASSERT_TRUE(command.set_hfov_deg(120.0f));
  EXPECT_EQ(command.hfov_code(), 1200);
  // The lowest accepted frame rate, 1 fps, is code 2.
  ASSERT_TRUE(command.set_frame_rate_fps(1.0f));
  EXPECT_EQ(command.frame_rate_code(), 2);
}

TEST(SdlCommand, SettersRejectOutOfRangeValuesAndLeaveTheCommandUnchanged) {
  const float nan = std::nanf("");
  struct Case {
    // std::function lets the lambdas that capture nan and those that capture nothing share one
    // array.
    std::function<Result<void>(SdlCommand&)> set;
    const char* message;
  };
  // NaN must be refused even though it compares false against both bounds. 0.04° is refused as a
  // mode change because 0.4 quantises to HFOV code 0.
  const Case cases[] = {
      {[](SdlCommand& c) { return c.set_frame_rate_fps(25.0f); }, "frame_rate 25 fps out of valid range [1, 20]"},
      {[](SdlCommand& c) { return c.set_frame_rate_fps(0.5f); }, "frame_rate 0.5 fps out of valid range [1, 20]"},
      {[&](SdlCommand& c) { return c.set_frame_rate_fps(nan); }, "frame_rate NaN fps out of valid range [1, 20]"},
      {[](SdlCommand& c) { return c.set_hfov_deg(120.5f); }, "hfov 120.5 deg out of valid range [0, 120]"},
      {[](SdlCommand& c) { return c.set_hfov_deg(-1.0f); }, "hfov -1 deg out of valid range [0, 120]"},
      {[](SdlCommand& c) { return c.set_hfov_center_deg(-60.5f); },
       "hfov_center -60.5 deg out of valid range [-60, 60]"},
      {[&](SdlCommand& c) { return c.set_hfov_center_deg(nan); }, "hfov_center NaN deg out of valid range [-60, 60]"},
      {[](SdlCommand& c) { return c.set_ramp_bandwidth_ghz(0.4f); },
       "ramp_bandwidth 0.4 GHz out of valid range [0.5, 10]"},
      {[](SdlCommand& c) { return c.set_ramp_bandwidth_ghz(11.0f); },
       "ramp_bandwidth 11 GHz out of valid range [0.5, 10]"},
      {[](SdlCommand& c) { return c.set_req_state(SdlState::Initialization); },
       "req_state Initialization is not a valid host-requestable state"},
      {[](SdlCommand& c) { return c.set_req_state(SdlState::DebugCalibration); },
       "req_state DebugCalibration is not a valid host-requestable state"},
      {[](SdlCommand& c) { return c.set_hfov_deg(0.0f); },
       "set_hfov_deg(0) would enter linescan mode (HFOV = 0°); HFOV and the frame-rate sentinel must change "
       "together — use configure() to switch modes"},
      {[](SdlCommand& c) { return c.set_hfov_deg(0.04f); },
       "set_hfov_deg(0.04) would enter linescan mode (HFOV = 0°); HFOV and the frame-rate sentinel must change "
       "together — use configure() to switch modes"},
  };
  // Each case starts from a fresh default command, so the final equality check proves that a
  // refused setter wrote nothing.
  for (const Case& c : cases) {
    SdlCommand command;
    const auto result = c.set(command);
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error().to_string(), c.message);
    EXPECT_EQ(command, SdlCommand{}) << c.message;
  }
}

TEST(SdlCommand, RequestableStates) {
  // Of the raw state codes 0–15, only 4 through 8 are host-requestable; the static_cast also
  // reaches codes with no named enumerator.
  for (int state = 0; state < 16; ++state) {
    SdlCommand command;
    EXPECT_EQ(command.set_req_state(static_cast<SdlState>(state)).has_value(), state >= 4 && state <= 8) << state;
  }
}

TEST(SdlCommand, StaticLineRefusesSweptOnlySetters) {
  SdlCommand command = linescan_command();
  ASSERT_TRUE(command.is_linescan());
  // The linescan frame-rate byte holds the sentinel 170, which frame_rate_fps() reports as the
  // fixed 900 fps rather than 170 / 2 = 85 fps.
  EXPECT_EQ(command.frame_rate_code(), 170);
  EXPECT_FLOAT_EQ(command.frame_rate_fps(), 900.0f);

  // Both a swept frame rate and a non-zero HFOV are refused here, so the sentinel and HFOV 0 can
  // only change together. Setting HFOV 0 again stays in the mode and succeeds.
  EXPECT_EQ(command.set_frame_rate_fps(10.0f).error().to_string(),
            "set_frame_rate_fps(10) is invalid in linescan mode (HFOV = 0°): the line rate is firmware-fixed at 900 "
            "fps — use configure() to leave linescan");
  EXPECT_EQ(command.set_hfov_deg(30.0f).error().to_string(),
            "set_hfov_deg(30) would leave linescan mode (HFOV = 0°); HFOV and the frame-rate sentinel must change "
            "together — use configure() to switch modes");
  EXPECT_TRUE(command.set_hfov_deg(0.0f).has_value());
  EXPECT_TRUE(command.is_linescan());
}

TEST(SdlCommand, ConfigureChecksInOrderAndSwitchesModes) {
  // Each call below corrects only the argument that failed before it, so the errors reveal the
  // check order: hfov, hfov_center, ramp_bandwidth, ramp_length, req_state, frame_rate. The
  // arguments are state, ramp length, frame rate, HFOV, centre and bandwidth.
  SdlCommand command;
  // hfov is checked before everything else, even when all else is wrong too.
  EXPECT_EQ(command.configure(SdlState::Boot, SdlRampLength::Unknown, 99.0f, 121.0f, 99.0f, 99.0f).error().to_string(),
            "hfov 121 deg out of valid range [0, 120]");
  EXPECT_EQ(command.configure(SdlState::Boot, SdlRampLength::Unknown, 99.0f, 60.0f, 99.0f, 99.0f).error().to_string(),
            "hfov_center 99 deg out of valid range [-60, 60]");
  EXPECT_EQ(command.configure(SdlState::Boot, SdlRampLength::Unknown, 99.0f, 60.0f, 0.0f, 99.0f).error().to_string(),
            "ramp_bandwidth 99 GHz out of valid range [0.5, 10]");
  EXPECT_EQ(command.configure(SdlState::Boot, SdlRampLength::Unknown, 99.0f, 60.0f, 0.0f, 6.0f).error().to_string(),
            "ramp_length Unknown is not valid, must be V8_192us or V16_384us");
  EXPECT_EQ(command.configure(SdlState::Boot, SdlRampLength::V16_384us, 99.0f, 60.0f, 0.0f, 6.0f).error().to_string(),
            "req_state Boot is not a valid host-requestable state");
  EXPECT_EQ(
      command.configure(SdlState::PointCloud, SdlRampLength::V16_384us, 25.0f, 60.0f, 0.0f, 6.0f).error().to_string(),
      "frame_rate 25 fps out of valid range [1, 20]");
  // The six failed configure() calls have left the default image intact.
  EXPECT_EQ(command, SdlCommand{});

  // With HFOV 0, the out-of-range 25 fps is not checked; the sentinel code 170 is written in its
  // place and the command enters linescan mode.
  ASSERT_TRUE(command.configure(SdlState::PointCloud, SdlRampLength::V16_384us, 25.0f, 0.0f, 0.0f, 6.0f));
  EXPECT_TRUE(command.is_linescan());
  EXPECT_EQ(command.frame_rate_code(), 170);

  ASSERT_TRUE(command.configure(SdlState::Idle, SdlRampLength::V8_192us, 5.0f, 30.0f, -10.0f, 2.0f));
  // Idle is 6, 5 fps is code 10, 30° is 300 = 0x012C stored as 44, 1, -10° is -100 = 0xFF9C stored
  // as 0x9C, 0xFF, 2 GHz is 20 and V8_192us is 1. A swept HFOV replaces the sentinel, so the
  // command leaves linescan mode.
  const std::array<std::uint8_t, 9> expected = {6, 10, 44, 1, 0x9C, 0xFF, 20, 1, 1};
  EXPECT_EQ(command.bytes, expected);
  EXPECT_FALSE(command.is_linescan());
}

TEST(SdlCommand, ConfigureNeedsTheHostStatusByte) {
  SdlCommand command;
  // configure() needs byte 8 to hold MessageReadyForMCU. Status 3 is a known value that the host
  // may not write; 9 is not a known value at all.
  command.bytes[8] = 3;
  EXPECT_EQ(command.configure(SdlState::Idle, SdlRampLength::V16_384us, 10.0f, 45.0f, 0.0f, 6.0f).error().to_string(),
            "msg_status SDLSuccessfullyApplied is not a valid host-writable value, must be MessageReadyForMCU");
  command.bytes[8] = 9;
  EXPECT_EQ(command.configure(SdlState::Idle, SdlRampLength::V16_384us, 10.0f, 45.0f, 0.0f, 6.0f).error().to_string(),
            "msg_status 9 is not a recognized value");
}

TEST(SdlCommand, GettersDegradeUnknownBytes) {
  SdlCommand command;
  // These bytes match no enumerator. The getters return an empty or Unknown value instead of
  // failing, and to_string prints placeholder names.
  command.bytes[0] = 16;
  command.bytes[7] = 3;
  command.bytes[8] = 200;
  EXPECT_FALSE(command.req_state().has_value());
  EXPECT_EQ(command.ramp_length(), SdlRampLength::Unknown);
  EXPECT_EQ(command.to_string(),
            "SdlCommand { req_state: Unknown, req_frame_rate: 10 fps, req_hfov: 45 deg, req_hfov_center: 0 deg, "
            "req_ramp_bandwidth: 6 GHz, req_ramp_length: Unknown, msg_status: UnknownStateInitialStateAfterReset }");
}

TEST(SdlEnums, NamesAndConversions) {
  EXPECT_EQ(name(SdlState::PointCloud), "PointCloud");
  EXPECT_EQ(name(SdlState::FirmwareUpdate), "FirmwareUpdate");
  EXPECT_FALSE(sdl_state_from_byte(16).has_value());
  EXPECT_EQ(display_text(SdlRampLength::V8_192us), "8.192 μs");
  EXPECT_EQ(name(SdlRampLength::V16_384us), "V16_384us");
  EXPECT_FALSE(sdl_ramp_length_from_byte(3).has_value());
  // The recognised status bytes are 0 through 8, 14 and 15; every other value from 0 to 255,
  // checked one by one, gives no status.
  for (int byte = 0; byte < 256; ++byte) {
    const bool recognised = byte <= 8 || byte == 14 || byte == 15;
    EXPECT_EQ(sdl_msg_status_from_byte(static_cast<std::uint8_t>(byte)).has_value(), recognised) << byte;
  }
  EXPECT_EQ(name(SdlMsgStatus::OtherSDLApplicationError), "OtherSDLApplicationError");
  EXPECT_EQ(frame_start_toggle_from_byte(1), DspFrameStartToggle::CCW);
  EXPECT_EQ(frame_start_toggle_from_byte(2), DspFrameStartToggle::CW);
  EXPECT_EQ(name(DspFrameStartToggle::CCW), "CCW");
}

}  // namespace
}  // namespace quelto::stelor_interface_contract
