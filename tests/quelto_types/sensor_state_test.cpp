/*
 * Tests the raw sensor snapshot and its decoded SensorState. It covers how heartbeat bytes are
 * copied into snapshot offsets and rebuilt, how SDL command bytes are compared and applied, how
 * raw codes become physical units and enums, and how the snapshot is framed as a payload. The
 * with_sdl helper writes only the SDL block, bytes 0 to 8, so tests can vary status, state, rate,
 * HFOV, bandwidth and ramp length while everything else stays default. Decoding goes through
 * SensorState::from_raw, and most expectations trace one raw code to its unit value.
 */
#include "quelto_types/sensor_state.h"

#include <gtest/gtest.h>

#include <cmath>

#include "logging_utils/log_capture.h"
#include "quelto_types/file_format.h"

namespace quelto::quelto_types {
namespace {

namespace hb = stelor_interface_contract::heartbeat_offsets;
using logging_utils::Level;
using logging_utils::LogCapture;
using stelor_interface_contract::HeartbeatMessage;
using stelor_interface_contract::SdlCommand;

// A snapshot whose SDL block holds the given bytes.
SensorStateRawV1 with_sdl(std::uint8_t msg_status, std::uint8_t state, std::uint8_t rate_code, std::uint16_t hfov_code,
                          std::uint8_t bandwidth_code = 60, std::uint8_t ramp_length = 2) {
  // The HFOV code is written as a 16-bit value at offset 3, and bytes 5 and 6 are left zero.
  SensorStateRawV1 snapshot;
  snapshot.bytes[0] = msg_status;
  snapshot.bytes[1] = state;
  snapshot.bytes[2] = rate_code;
  snapshot.set<std::uint16_t>(3, hfov_code);
  snapshot.bytes[7] = bandwidth_code;
  snapshot.bytes[8] = ramp_length;
  return snapshot;
}

TEST(SensorStateRaw, HeartbeatFieldsLandAtTheirSnapshotOffsets) {
  HeartbeatMessage heartbeat;
  // Filling each heartbeat byte with its own index means every snapshot byte reveals which
  // heartbeat offset it was copied from.
  for (std::size_t i = 0; i < heartbeat.bytes.size(); ++i) heartbeat.bytes[i] = static_cast<std::uint8_t>(i);
  SensorStateRawV1 snapshot;
  snapshot.update_from_heartbeat(heartbeat, 0x1122334455667788ull);

  // Snapshot offset -> heartbeat offset, field by field.
  struct Mapping {
    std::size_t snapshot;
    std::size_t heartbeat;
    std::size_t width;
  };
  // Each row gives a snapshot offset, a heartbeat offset and a width. The fields are reordered
  // rather than copied as one block, so each must be checked in its own place.
  const Mapping table[] = {
      {0, 50, 1},  {1, 42, 1},   {2, 43, 1},   {3, 44, 2},    {5, 46, 2},     {7, 48, 1},    {8, 49, 1},
      {9, 11, 8},  {17, 19, 4},  {21, 23, 1},  {22, 24, 10},  {32, 34, 2},    {34, 36, 2},   {36, 38, 2},
      {38, 40, 2}, {40, 108, 8}, {48, 116, 8}, {56, 124, 4},  {60, 128, 1},   {61, 129, 4},  {65, 0, 4},
      {69, 4, 1},  {70, 5, 3},   {73, 8, 3},   {76, 51, 2},   {78, 53, 2},    {80, 55, 2},   {82, 57, 2},
      {84, 59, 3}, {87, 62, 24}, {111, 86, 8}, {119, 94, 14}, {133, 133, 12}, {145, 151, 1},
  };
  // Summing the widths to 146 catches a row dropped from the table, whose field would otherwise go
  // unchecked.
  std::size_t covered = 0;
  for (const Mapping& m : table) {
    for (std::size_t i = 0; i < m.width; ++i) {
      EXPECT_EQ(snapshot.bytes[m.snapshot + i], heartbeat.bytes[m.heartbeat + i]) << "snapshot byte " << m.snapshot + i;
    }
    covered += m.width;
  }
  EXPECT_EQ(covered, 146u);
  // The frame number passed alongside the heartbeat is stored separately and read back whole.
  EXPECT_EQ(snapshot.last_heartbeat_frame(), 0x1122334455667788ull);
}

TEST(SensorStateRaw, ToHeartbeatRebuildsTheHeartbeatASnapshotCameFrom) {
  HeartbeatMessage heartbeat;
  for (std::size_t i = 0; i < heartbeat.bytes.size(); ++i) heartbeat.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  SensorStateRawV1 snapshot;
  snapshot.update_from_heartbeat(heartbeat, 5);
  // A snapshot plus the embedded peaks of its own heartbeat rebuilds that heartbeat exactly.
  EXPECT_EQ(snapshot.to_heartbeat(heartbeat.embedded_peaks()), heartbeat);

  // Another ramp keeps its own bytes but the snapshot's time and frame-start toggle.
  stelor_interface_contract::PeaksMessage other;
  other.bytes.fill(0xEE);
  const HeartbeatMessage rebuilt = snapshot.to_heartbeat(other);
  for (std::size_t i = 0; i < heartbeat.bytes.size(); ++i) {
    // Every byte before the embedded peaks block, the first 12 bytes of that block, and the byte
    // at offset 18 inside it come from the snapshot. Every other byte is the other ramp's 0xEE.
    const bool from_snapshot = i < hb::kEmbeddedPeaks + 12 || i == hb::kEmbeddedPeaks + 18;
    EXPECT_EQ(rebuilt.bytes[i], from_snapshot ? heartbeat.bytes[i] : 0xEE) << "heartbeat byte " << i;
  }
}

TEST(SensorStateRaw, MatchesCommandComparesSettingsOnly) {
  SdlCommand command;
  ASSERT_TRUE(command.configure(stelor_interface_contract::SdlState::PointCloud,
                                stelor_interface_contract::SdlRampLength::V16_384us, 10.0f, 45.0f, 0.0f, 6.0f));
  SensorStateRawV1 snapshot;
  // Command bytes 0 to 7 line up with snapshot bytes 1 to 8. Snapshot byte 0 is the status, which
  // the comparison ignores, as the 3 and 9 cases show.
  std::copy(command.bytes.begin(), command.bytes.begin() + 8, snapshot.bytes.begin() + 1);
  snapshot.bytes[0] = 3;
  EXPECT_TRUE(snapshot.matches_command(command));
  snapshot.bytes[0] = 9;
  EXPECT_TRUE(snapshot.matches_command(command));
  snapshot.bytes[3] ^= 0x01;  // one bit of hfov
  EXPECT_FALSE(snapshot.matches_command(command));
}

TEST(SensorStateRaw, MarkCommandAppliedTakesTheSimulatorsBandwidth) {
  SdlCommand command;
  ASSERT_TRUE(command.configure(stelor_interface_contract::SdlState::Idle,
                                stelor_interface_contract::SdlRampLength::V16_384us, 5.0f, 30.0f, 1.0f, 2.5f));
  // Product byte 254 takes the commanded 2.5 GHz as 2500 MHz. Byte 4, the identity that reads as
  // STL-30-005 below, and byte 0 both keep the stored 7 MHz.
  for (const auto& [product, expected_mhz] :
       {std::pair{std::uint8_t{254}, std::uint16_t{2500}}, std::pair{std::uint8_t{4}, std::uint16_t{7}},
        std::pair{std::uint8_t{0}, std::uint16_t{7}}}) {
    SensorStateRawV1 snapshot;
    snapshot.set_identity(product, 5);
    snapshot.set<std::uint16_t>(snapshot_offsets::kChirpBandwidthMhz, 7);
    ASSERT_TRUE(snapshot.mark_command_applied(command));
    // Status byte 3 is the one that decodes as Applied.
    EXPECT_EQ(snapshot.bytes[0], 3);
    EXPECT_TRUE(snapshot.matches_command(command));
    EXPECT_EQ(snapshot.get<std::uint16_t>(snapshot_offsets::kChirpBandwidthMhz), expected_mhz) << int{product};
  }
  SensorStateRawV1 snapshot;
  // A default command carries state Unknown, which is refused, and the snapshot must be left
  // exactly as it was.
  EXPECT_EQ(snapshot.mark_command_applied(SdlCommand{}).error().to_string(),
            "req_state Unknown is not a valid host-requestable state");
  EXPECT_EQ(snapshot, SensorStateRawV1{});
}

TEST(SensorState, DefaultSnapshotConvertsToNoHeartbeatYet) {
  // An all-zero snapshot decodes to neutral calibration: polynomial 0, 0, 1, 0 and unit channel
  // scales. An FPGA temperature code of 0, with the 0.0077 scale used below, reads as -273.15
  // degC.
  const SensorState state = SensorState::from_raw(SensorStateRawV1{});
  EXPECT_EQ(state.sdl.state, SdlState::Unknown);
  EXPECT_EQ(state.sdl.sdl_status, SdlStatus::Unknown);
  EXPECT_EQ(state.peaks_per_frame, 0u);
  EXPECT_EQ(state.last_heartbeat_frame, 0u);
  const std::array<float, 4> poly = {0.0f, 0.0f, 1.0f, 0.0f};
  EXPECT_EQ(state.calibration.reflectance_poly_coeffs, poly);
  for (float scale : state.calibration.reflectance_channel_scales) EXPECT_FLOAT_EQ(scale, 1.0f);
  EXPECT_FLOAT_EQ(state.health.fpga_temp_c, -273.15f);
  EXPECT_EQ(state.device.device_id_string(), "Unknown");
}

TEST(SensorState, LinescanSentinelReadsAsTheFixedLineRate) {
  // Rate code 170 normally halves to 85 fps, with HFOV code 600 reading as 60 deg. With HFOV 0,
  // though, it is the linescan sentinel and reads as a fixed 900 fps with 64 peaks per frame.
  const SensorState linescan = SensorState::from_raw(with_sdl(3, 7, 170, 0));
  EXPECT_FLOAT_EQ(linescan.sdl.frame_rate_fps, 900.0f);
  EXPECT_EQ(linescan.peaks_per_frame, 64u);
  const SensorState swept = SensorState::from_raw(with_sdl(3, 7, 170, 600));
  EXPECT_FLOAT_EQ(swept.sdl.frame_rate_fps, 85.0f);
  EXPECT_FLOAT_EQ(swept.sdl.hfov_deg, 60.0f);
}

TEST(SensorState, PeaksPerFrameFollowsTheFrameRate) {
  // Rate codes are half-fps steps, so code 20 is 10 fps. The counts are not simply inversely
  // proportional (10 fps gives 5792 but 20 fps gives 2720), so each value is pinned. A zero,
  // negative or NaN rate yields 0.
  const std::pair<std::uint8_t, std::uint32_t> cases[] = {{20, 5792}, {2, 60704}, {40, 2720}, {1, 121760}, {0, 0}};
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(SensorState::from_raw(with_sdl(3, 7, code, 450)).peaks_per_frame, expected) << int{code};
  }
  EXPECT_EQ(compute_peaks_per_frame(10.0f), 5792u);
  EXPECT_EQ(compute_peaks_per_frame(-1.0f), 0u);
  EXPECT_EQ(compute_peaks_per_frame(std::nanf("")), 0u);
}

TEST(SensorState, UnknownEnumerationBytesDegradeAndLogStateAndRampLength) {
  LogCapture capture;
  // Status 9, state 16 and ramp length 3 are all out of range and decode as Unknown. Only the
  // state and ramp-length failures are counted as logged errors, and the module target is checked
  // on the first record.
  const SensorState state = SensorState::from_raw(with_sdl(9, 16, 20, 450, 60, 3));
  EXPECT_EQ(state.sdl.state, SdlState::Unknown);
  EXPECT_EQ(state.sdl.ramp_length, SdlRampLength::Unknown);
  EXPECT_EQ(state.sdl.sdl_status, SdlStatus::Unknown);
  EXPECT_EQ(capture.count(Level::Error, "Failed to parse SdlState from raw value: 16"), 1u);
  EXPECT_EQ(capture.count(Level::Error, "Failed to parse SdlRampLength from raw value: 3"), 1u);
  EXPECT_EQ(capture.records()[0].target, "quelto_types::sensor_state");
}

TEST(SensorState, PhysicalUnits) {
  SensorStateRawV1 snapshot;
  namespace s = snapshot_offsets;
  // Board temperatures are int16 sixteenths of a degree, so -16 reads as -1 degC; the ADC slot at
  // offset 8 uses the same scale.
  snapshot.set<std::int16_t>(s::kTemperatures, -16);      // 0xFFF0
  snapshot.set<std::int16_t>(s::kTemperatures + 8, 400);  // adc: 25 degC
  snapshot.set<std::uint16_t>(s::kFpgaTemperatureCode, 40000);
  snapshot.set<std::uint16_t>(s::kLlFomSmoothed, 51);
  snapshot.set<std::int16_t>(s::kMirrorBias, -250);
  snapshot.set<std::uint16_t>(s::kChirpBandwidthMhz, 6000);
  // Datum deltas are int8 millimetres. Eccentricity coefficients are floats, so byte offset 4 is
  // coefficient 1. Reflectance scales are int16 thousandths, so offset 12 is channel 6 and 1500
  // reads as 1.5.
  snapshot.set<std::int8_t>(s::kDatumDeltas + 2, -5);
  snapshot.set<float>(s::kEccentricityCoeffs + 4, 0.25f);
  snapshot.set<std::int16_t>(s::kReflectanceScales + 12, 1500);
  // Any nonzero sticky byte decodes as true, and toggle byte 2 decodes as CW.
  snapshot.bytes[s::kAnyDropsSticky] = 7;
  snapshot.bytes[s::kFrameStartToggle] = 2;
  snapshot.set_identity(4, 5);
  snapshot.bytes[s::kFpgaVersion] = 1;
  snapshot.bytes[s::kFpgaVersion + 1] = 2;
  snapshot.bytes[s::kFpgaVersion + 2] = 3;
  // All-ones seconds and 2000000000 ns read back as INT64_MAX and 999999999, so out-of-range time
  // is clamped rather than wrapped.
  snapshot.set_dsp_header_time(stelor_interface_contract::Timestamp(~0ull, 2'000'000'000));

  const SensorState state = SensorState::from_raw(snapshot);
  EXPECT_FLOAT_EQ(state.health.velan_board_temp_c, -1.0f);
  EXPECT_FLOAT_EQ(state.health.adc_temp_c, 25.0f);
  EXPECT_FLOAT_EQ(state.health.fpga_temp_c, 40000 * 0.0077f - 273.15f);
  // ll_fom is in thousandths and the mirror bias in millionths. Chirp bandwidth is stored in MHz,
  // so 6000 becomes 6e9 Hz.
  EXPECT_FLOAT_EQ(state.health.ll_fom_smoothed, 0.051f);
  EXPECT_FLOAT_EQ(state.calibration.doppler_calibration_mirror_bias, -0.00025f);
  EXPECT_FLOAT_EQ(state.calibration.chirp_bandwidth_hz, 6e9f);
  EXPECT_FLOAT_EQ(state.calibration.datum_delta_z_m, -0.005f);
  EXPECT_FLOAT_EQ(state.calibration.encoder_eccentricity_coeffs[1], 0.25f);
  EXPECT_FLOAT_EQ(state.calibration.reflectance_channel_scales[6], 1.5f);
  EXPECT_TRUE(state.counters.any_drops_sticky);
  EXPECT_EQ(state.dsp_header.frame_start_toggle, DspFrameStartToggle::CW);
  EXPECT_EQ(state.dsp_header.timestamp_seconds, 9223372036854775807);
  EXPECT_EQ(state.dsp_header.timestamp_nanoseconds, 999'999'999u);
  EXPECT_EQ(state.device.device_id_string(), "STL-30-005");
  EXPECT_EQ(state.device.fpga_version(), "v1.2.3");
  EXPECT_EQ(state.device.mcu_version(), "v0.0.0");
}

TEST(SensorState, LinearizationSettling) {
  struct Case {
    std::uint8_t state;
    std::uint8_t bandwidth_code;
    std::uint16_t smoothed_milli;
    bool settling;
  };
  // Each case is state, bandwidth code, smoothed FOM in thousandths and the expected result. Only
  // state 7 settles among these. At bandwidth code 60 the limit is 50, so 51 settles and 50 does
  // not. At code 30 the limit rises to 125. A reading of 0 counts as settling.
  const Case cases[] = {
      {7, 60, 50, false}, {7, 60, 51, true},   {6, 60, 900, false}, {7, 60, 0, true},
      {7, 20, 30, false}, {7, 40, 31, true},   {7, 90, 50, false},  {7, 30, 125, false},
      {7, 30, 126, true}, {7, 100, 126, true}, {8, 60, 0, false},
  };
  for (const Case& c : cases) {
    SensorStateRawV1 snapshot = with_sdl(3, c.state, 20, 450, c.bandwidth_code);
    snapshot.set<std::uint16_t>(snapshot_offsets::kLlFomSmoothed, c.smoothed_milli);
    EXPECT_EQ(SensorState::from_raw(snapshot).is_linearization_settling(), c.settling)
        << int{c.state} << " " << int{c.bandwidth_code} << " " << c.smoothed_milli;
  }
}

TEST(SensorState, ToSdlCommandRebuildsWhatTheSensorRuns) {
  // Rate 170 with HFOV 0 rebuilds as a linescan command in PointCloud.
  const auto linescan = SensorState::from_raw(with_sdl(3, 7, 170, 0)).to_sdl_command();
  ASSERT_TRUE(linescan.has_value());
  EXPECT_TRUE(linescan->is_linescan());
  EXPECT_EQ(linescan->req_state(), SdlState::PointCloud);

  const auto swept = SensorState::from_raw(with_sdl(3, 6, 20, 450)).to_sdl_command();
  ASSERT_TRUE(swept.has_value());
  // The first eight bytes are the snapshot's bytes 1 to 8: state 6, rate 20, HFOV 450
  // little-endian, two zero bytes, bandwidth 60 and ramp length 2.
  const std::array<std::uint8_t, 9> expected = {6, 20, 0xC2, 1, 0, 0, 60, 2, 1};
  EXPECT_EQ(swept->bytes, expected);

  // HFOV 0 is valid only with the linescan rate, so with rate 20 the readback is half-formed and
  // refused. State 2 decodes as Boot, which a host may not request.
  EXPECT_EQ(SensorState::from_raw(with_sdl(3, 6, 20, 0)).to_sdl_command().error().to_string(),
            "half-formed SDL readback: HFOV 0° without the linescan line rate (10 fps) is not a valid command");
  EXPECT_EQ(SensorState::from_raw(with_sdl(3, 2, 20, 450)).to_sdl_command().error().to_string(),
            "req_state Boot is not a valid host-requestable state");
}

TEST(SensorState, DeviceStateText) {
  const SensorState state = SensorState::from_raw(with_sdl(3, 7, 21, 450));
  // Rate code 21 prints as 10.5 fps, HFOV 450 as 45 deg, and bandwidth 60 as 6 GHz.
  EXPECT_EQ(state.sdl.to_string(),
            "SdlDeviceState { state: PointCloud, frame_rate: 10.5 fps, hfov: 45 deg, hfov_center: 0 deg, "
            "ramp_bandwidth: 6 GHz, ramp_length: V16_384us, sdl_status: Applied }");
  // State 7 counts as streaming and state 6 does not.
  EXPECT_TRUE(with_sdl(3, 7, 21, 450).sdl_state().is_streaming());
  EXPECT_FALSE(with_sdl(3, 6, 21, 450).sdl_state().is_streaming());
}

TEST(SensorStatePayload, EncodesWithTwoZeroBytesAndDecodesAnyLongerPayload) {
  SensorStateRawV1 snapshot;
  snapshot.set_identity(253, 9);
  // Encoding replaces the vector's old three bytes rather than appending to them, which gives
  // exactly 156 bytes.
  std::vector<std::uint8_t> payload(3, 0xEE);
  encode_sensor_state(snapshot, payload);
  ASSERT_EQ(payload.size(), 156u);
  EXPECT_EQ(payload[154], 0);
  EXPECT_EQ(payload[155], 0);
  payload.push_back(0xAA);
  // A longer payload, here one extra byte, still decodes to the same snapshot; only a payload
  // under 154 bytes is refused.
  const auto decoded = decode_sensor_state(payload);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, snapshot);
  EXPECT_EQ(decode_sensor_state({}).error().to_string(), "SensorState payload is 0 bytes, need at least 154");
  EXPECT_EQ(decode_sensor_state(std::span(payload).first(153)).error().to_string(),
            "SensorState payload is 153 bytes, need at least 154");
}

}  // namespace
}  // namespace quelto::quelto_types
