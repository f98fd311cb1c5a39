/*
 * Decodes a SensorStateRawV1 snapshot into SensorState's physical units and turns the decoded SDL
 * readback back into a command. SensorState::from_raw decodes the SDL block first through
 * SdlDeviceState::from_raw. It then fills health, counters, identity, calibration and DSP header
 * from fixed snapshot offsets, each with its own scale factor. Last it derives peaks_per_frame,
 * either as the linescan constant or via compute_peaks_per_frame. is_linearization_settling and
 * to_sdl_command work on the decoded values, so they see the same scaled numbers as any caller.
 */
#include "quelto_types/sensor_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "logging_utils/float_text.h"
#include "logging_utils/log.h"

namespace quelto::quelto_types {
namespace {

namespace snap = snapshot_offsets;
using stelor_interface_contract::kLinescanLineRateFps;

// Temperatures are counted in 1/16 degC steps: a raw 400 reads 25.0 degC.
constexpr float kTemperatureUnit = 0.0625f;
// The FPGA code is scaled to kelvin and then shifted to Celsius: code 40000 gives 308.0 - 273.15 =
// 34.85 degC.
constexpr float kFpgaTemperatureScale = 0.0077f;
constexpr float kFpgaTemperatureZero = 273.15f;
constexpr float kMilliUnit = 0.001f;
constexpr float kMicroUnit = 0.000001f;
constexpr float kHzPerMhz = 1000000.0f;
// Linescan frames use this fixed count instead of the frame-rate formula.
constexpr std::uint32_t kLinescanPeaksPerFrame = 64;
constexpr float kRampLineRate = 30500.0f;      // ramp pairs per second
constexpr float kFrameGapSec = 0.005f;         // the DSP's dead time per frame
constexpr float kRampGroupSec = 0.000524288f;  // 32 ramps of 16.384 us

// Reads N int16 fields spaced 2 bytes apart from offset, each scaled by 0.001, so a raw 1000 reads
// 1.0.
template <std::size_t N>
std::array<float, N> scaled_i16(const SensorStateRawV1& snapshot, std::size_t offset) {
  std::array<float, N> values{};
  for (std::size_t i = 0; i < N; ++i) {
    values[i] = static_cast<float>(snapshot.get<std::int16_t>(offset + 2 * i)) * kMilliUnit;
  }
  return values;
}

// The five board temperatures sit in consecutive int16 fields, and index picks one of them.
float temperature(const SensorStateRawV1& snapshot, std::size_t index) {
  return static_cast<float>(snapshot.get<std::int16_t>(snap::kTemperatures + 2 * index)) * kTemperatureUnit;
}

std::string version_text(std::uint8_t major, std::uint8_t minor, std::uint8_t patch) {
  return fmt::format("v{}.{}.{}", major, minor, patch);
}

}  // namespace

// A byte that does not parse leaves its field at the Unknown default, so a bad state or
// ramp-length byte still yields a usable value.
SdlDeviceState SdlDeviceState::from_raw(const SdlStateRawV1& sdl) {
  SdlDeviceState state;
  if (const auto parsed = stelor_interface_contract::sdl_state_from_byte(sdl.state_byte())) {
    state.state = *parsed;
  } else {
    QLOG_ERROR("Failed to parse SdlState from raw value: {}", sdl.state_byte());
  }
  // The status byte holds wire codes, so it is translated by from_msg_status rather than cast.
  state.sdl_status = from_msg_status(sdl.msg_status());
  // Rate, FOV, centre and bandwidth are read through an SdlCommand image, so they carry
  // SdlCommand's own scaling.
  const stelor_interface_contract::SdlCommand image = sdl.command_image();
  state.frame_rate_fps = image.frame_rate_fps();
  state.hfov_deg = image.hfov_deg();
  state.hfov_center_deg = image.hfov_center_deg();
  state.ramp_bandwidth_ghz = image.ramp_bandwidth_ghz();
  if (const auto parsed = stelor_interface_contract::sdl_ramp_length_from_byte(sdl.ramp_length_byte())) {
    state.ramp_length = *parsed;
  } else {
    QLOG_ERROR("Failed to parse SdlRampLength from raw value: {}", sdl.ramp_length_byte());
  }
  return state;
}

std::string SdlDeviceState::to_string() const {
  return fmt::format(
      "SdlDeviceState {{ state: {}, frame_rate: {} fps, hfov: {} deg, hfov_center: {} deg, ramp_bandwidth: {} GHz, "
      "ramp_length: {}, sdl_status: {} }}",
      name(state), float_text(frame_rate_fps), float_text(hfov_deg), float_text(hfov_center_deg),
      float_text(ramp_bandwidth_ghz), name(ramp_length), name(sdl_status));
}

std::string DeviceInfo::fpga_version() const {
  return version_text(fpga_version_major, fpga_version_minor, fpga_version_patch);
}

std::string DeviceInfo::mcu_version() const {
  return version_text(mcu_version_major, mcu_version_minor, mcu_version_patch);
}

SensorState SensorState::from_raw(const SensorStateRawV1& snapshot) {
  SensorState state;
  state.sdl = SdlDeviceState::from_raw(snapshot.sdl_state());

  HealthState& health = state.health;
  health.error_word = snapshot.get<std::uint64_t>(snap::kErrorWord);
  health.hardware_health = snapshot.get<std::uint32_t>(snap::kHardwareHealth);
  health.power_health = snapshot.bytes[snap::kPowerHealth];
  health.velan_board_temp_c = temperature(snapshot, 0);
  health.dorim_board_temp_c = temperature(snapshot, 1);
  health.pic_temp_c = temperature(snapshot, 2);
  health.soa_temp_c = temperature(snapshot, 3);
  health.adc_temp_c = temperature(snapshot, 4);
  health.fpga_temp_c =
      static_cast<float>(snapshot.get<std::uint16_t>(snap::kFpgaTemperatureCode)) * kFpgaTemperatureScale -
      kFpgaTemperatureZero;
  // Figures of merit are stored in thousandths: a raw 125 reads 0.125, which is the default
  // settling threshold.
  health.ll_fom = static_cast<float>(snapshot.get<std::uint16_t>(snap::kLlFom)) / 1000.0f;
  health.ll_fom_smoothed = static_cast<float>(snapshot.get<std::uint16_t>(snap::kLlFomSmoothed)) / 1000.0f;
  health.lo_power_mon = snapshot.get<std::uint16_t>(snap::kLoPowerMon);

  CounterState& counters = state.counters;
  counters.total_frame_count = snapshot.total_frame_count();
  counters.total_ramp_count = snapshot.get<std::uint64_t>(snap::kTotalRampCount);
  counters.total_drops_count = snapshot.get<std::uint32_t>(snap::kTotalDropsCount);
  counters.any_drops_sticky = snapshot.bytes[snap::kAnyDropsSticky] != 0;
  counters.mcu_cycles_counter = snapshot.get<std::uint32_t>(snap::kMcuCyclesCounter);

  DeviceInfo& device = state.device;
  device.serial_number = snapshot.serial_number();
  device.product_id = product_id_from_byte(snapshot.product_id_byte());
  device.fpga_version_major = snapshot.bytes[snap::kFpgaVersion];
  device.fpga_version_minor = snapshot.bytes[snap::kFpgaVersion + 1];
  device.fpga_version_patch = snapshot.bytes[snap::kFpgaVersion + 2];
  device.mcu_version_major = snapshot.bytes[snap::kMcuVersion];
  device.mcu_version_minor = snapshot.bytes[snap::kMcuVersion + 1];
  device.mcu_version_patch = snapshot.bytes[snap::kMcuVersion + 2];

  CalibrationState& calibration = state.calibration;
  calibration.encoder_azimuth_offset = snapshot.get<std::int16_t>(snap::kEncoderAzimuthOffset);
  calibration.doppler_calibration_mirror_bias =
      static_cast<float>(snapshot.get<std::int16_t>(snap::kMirrorBias)) * kMicroUnit;
  calibration.doppler_calibration_mirror_offset =
      static_cast<float>(snapshot.get<std::int16_t>(snap::kMirrorOffset)) * kMicroUnit;
  // Chirp bandwidth is stored in whole MHz, so a raw 4000 becomes 4.0e9 Hz.
  calibration.chirp_bandwidth_hz =
      static_cast<float>(snapshot.get<std::uint16_t>(snap::kChirpBandwidthMhz)) * kHzPerMhz;
  // Datum deltas are signed bytes in millimetres, so each spans -0.128 to 0.127 m.
  calibration.datum_delta_x_m = static_cast<float>(snapshot.get<std::int8_t>(snap::kDatumDeltas)) * kMilliUnit;
  calibration.datum_delta_y_m = static_cast<float>(snapshot.get<std::int8_t>(snap::kDatumDeltas + 1)) * kMilliUnit;
  calibration.datum_delta_z_m = static_cast<float>(snapshot.get<std::int8_t>(snap::kDatumDeltas + 2)) * kMilliUnit;
  for (std::size_t i = 0; i < calibration.encoder_eccentricity_coeffs.size(); ++i) {
    calibration.encoder_eccentricity_coeffs[i] = snapshot.get<float>(snap::kEccentricityCoeffs + 4 * i);
  }
  calibration.reflectance_poly_coeffs = scaled_i16<4>(snapshot, snap::kReflectancePoly);
  calibration.reflectance_channel_scales = scaled_i16<7>(snapshot, snap::kReflectanceScales);

  const auto header_time = snapshot.dsp_header_time();
  state.dsp_header.timestamp_seconds = header_time.seconds();
  state.dsp_header.timestamp_nanoseconds = header_time.nanoseconds();
  state.dsp_header.frame_start_toggle =
      stelor_interface_contract::frame_start_toggle_from_byte(snapshot.bytes[snap::kFrameStartToggle]);

  // A linescan is recognised by HFOV 0 together with the linescan line rate. It needs the SDL
  // block decoded above, which is why that block is decoded first.
  const bool linescan = state.sdl.hfov_deg == 0.0f && state.sdl.frame_rate_fps == kLinescanLineRateFps;
  // Outside linescan, the rate comes from the snapshot's frame-rate code byte times the contract's
  // unit, not from sdl.frame_rate_fps.
  state.peaks_per_frame = linescan ? kLinescanPeaksPerFrame
                                   : compute_peaks_per_frame(static_cast<float>(snapshot.bytes[snap::kFrameRateCode]) *
                                                             stelor_interface_contract::kFrameRateUnitFps);
  state.last_heartbeat_frame = snapshot.last_heartbeat_frame();
  return state;
}

// A smoothed figure of merit of zero or below counts as still settling, since no usable value has
// been reported yet.
bool SensorState::is_linearization_settling() const {
  if (sdl.state != SdlState::PointCloud) return false;
  const float smoothed = health.ll_fom_smoothed;
  if (smoothed <= 0.0f) return true;
  // Only a few bandwidth codes have thresholds of their own, so clamping the
  // rounded value (NaN reads as 0) cannot change which one applies.
  const float steps = std::round(sdl.ramp_bandwidth_ghz * 10.0f);
  const int bandwidth_code = std::isnan(steps) ? 0 : static_cast<int>(std::clamp(steps, -1.0f, 1000.0f));
  // Example: 4.0 GHz rounds to code 40 and uses 0.03, while 6.0 GHz gives code 60 and 0.05. Any
  // other code, such as 30, keeps 0.125.
  float threshold = 0.125f;
  if (bandwidth_code == 20 || bandwidth_code == 40) {
    threshold = 0.03f;
  } else if (bandwidth_code == 60 || bandwidth_code == 80 || bandwidth_code == 90) {
    threshold = 0.05f;
  }
  return smoothed > threshold;
}

// A readback with HFOV 0 is accepted only at the linescan rate. Every other field, including the
// read-back ramp length, is left for configure() to judge.
Result<stelor_interface_contract::SdlCommand> SensorState::to_sdl_command() const {
  if (sdl.hfov_deg == 0.0f && sdl.frame_rate_fps != kLinescanLineRateFps) {
    return fail("half-formed SDL readback: HFOV 0° without the linescan line rate ({} fps) is not a valid command",
                float_text(sdl.frame_rate_fps));
  }
  stelor_interface_contract::SdlCommand command;
  if (auto configured = command.configure(sdl.state, sdl.ramp_length, sdl.frame_rate_fps, sdl.hfov_deg,
                                          sdl.hfov_center_deg, sdl.ramp_bandwidth_ghz);
      !configured) {
    // configure()'s own error is passed through unchanged.
    return std::unexpected(configured.error());
  }
  return command;
}

// At 10 fps: round(30500/10) = 3050 ramps, and the period is 3050/30500 - 0.005 = 0.095 s. That
// gives 0.095/0.000524288 = 181.2 groups, so 181 whole groups and 181 x 32 = 5792.
std::uint32_t compute_peaks_per_frame(float frame_rate_fps) {
  if (!(frame_rate_fps > 0.0f)) return 0;
  // Rounding to whole ramps first makes the period follow the ramp count rather than the exact
  // requested rate.
  const float ramps_per_frame = std::round(kRampLineRate / frame_rate_fps);
  const float period = 1.0f / (kRampLineRate / ramps_per_frame) - kFrameGapSec;
  if (!(period > 0.0f)) return 0;
  const float groups = period / kRampGroupSec;
  // Converting a float at or above 2^32 to uint32 is undefined, so such values saturate first.
  // Truncation drops any partial group.
  const std::uint32_t whole_groups =
      groups >= 4294967296.0f ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(groups);
  // A shift by 5 multiplies by the 32 ramps in one group.
  return whole_groups << 5;
}

}  // namespace quelto::quelto_types
