#pragma once
// SensorState: a heartbeat snapshot in physical units (degrees, GHz, degC,
// metres, Hz), derived on demand from a SensorStateRawV1 and never stored.
// Its field order and types are part of the C interface: the natural-alignment
// layout below is checked field by field against the C header. A plain
// value: copy freely between threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "logging_utils/error.h"
#include "quelto_types/product_id.h"
#include "quelto_types/sdl_status.h"
#include "quelto_types/sensor_state_raw.h"
#include "stelor_interface_contract/sdl_command.h"
#include "stelor_interface_contract/sdl_enums.h"

namespace quelto::quelto_types {

using stelor_interface_contract::DspFrameStartToggle;
using stelor_interface_contract::SdlRampLength;
using stelor_interface_contract::SdlState;

struct SdlDeviceState {
  SdlState state = SdlState::Unknown;
  SdlStatus sdl_status = SdlStatus::Unknown;
  float frame_rate_fps = 0;
  float hfov_deg = 0;
  float hfov_center_deg = 0;
  float ramp_bandwidth_ghz = 0;
  SdlRampLength ramp_length = SdlRampLength::Unknown;

  // State and ramp-length bytes the enumerations lack read as Unknown and
  // are logged at error level.
  static SdlDeviceState from_raw(const SdlStateRawV1& sdl);
  // "SdlDeviceState { state: PointCloud, frame_rate: 10 fps, ... }".
  std::string to_string() const;
};

struct HealthState {
  std::uint64_t error_word = 0;
  std::uint32_t hardware_health = 0;
  std::uint8_t power_health = 0;
  float velan_board_temp_c = 0;
  float dorim_board_temp_c = 0;
  float pic_temp_c = 0;
  float soa_temp_c = 0;
  float adc_temp_c = 0;
  float fpga_temp_c = 0;
  float ll_fom = 0;
  float ll_fom_smoothed = 0;
  std::uint16_t lo_power_mon = 0;
};

struct CounterState {
  std::uint64_t total_frame_count = 0;
  std::uint64_t total_ramp_count = 0;
  std::uint32_t total_drops_count = 0;
  bool any_drops_sticky = false;
  std::uint32_t mcu_cycles_counter = 0;
};

struct DeviceInfo {
  std::uint32_t serial_number = 0;
  ProductId product_id = ProductId::Unknown;
  std::uint8_t fpga_version_major = 0;
  std::uint8_t fpga_version_minor = 0;
  std::uint8_t fpga_version_patch = 0;
  std::uint8_t mcu_version_major = 0;
  std::uint8_t mcu_version_minor = 0;
  std::uint8_t mcu_version_patch = 0;

  std::string device_id_string() const { return quelto_types::device_id_string(product_id, serial_number); }
  // "v1.2.3".
  std::string fpga_version() const;
  std::string mcu_version() const;
};

struct CalibrationState {
  std::int16_t encoder_azimuth_offset = 0;
  float doppler_calibration_mirror_bias = 0;
  float doppler_calibration_mirror_offset = 0;
  float chirp_bandwidth_hz = 0;
  float datum_delta_x_m = 0;
  float datum_delta_y_m = 0;
  float datum_delta_z_m = 0;
  std::array<float, 6> encoder_eccentricity_coeffs{};
  std::array<float, 4> reflectance_poly_coeffs{};
  std::array<float, 7> reflectance_channel_scales{};
};

struct DspHeaderState {
  std::int64_t timestamp_seconds = 0;
  std::uint32_t timestamp_nanoseconds = 0;
  DspFrameStartToggle frame_start_toggle = DspFrameStartToggle::CW;
};

struct SensorState {
  SdlDeviceState sdl;
  HealthState health;
  CounterState counters;
  DeviceInfo device;
  CalibrationState calibration;
  DspHeaderState dsp_header;
  // Ramps the DSP delivers per frame, derived from the SDL block.
  std::uint32_t peaks_per_frame = 0;
  // 0 until a heartbeat has been received.
  std::uint64_t last_heartbeat_frame = 0;

  static SensorState from_raw(const SensorStateRawV1& snapshot);
  // True while the laser linearisation is still settling after an SDL change
  // (only in PointCloud): measurements are not yet reliable.
  bool is_linearization_settling() const;
  // The command the sensor reports running; fails for a half-formed readback
  // or settings configure() refuses.
  Result<stelor_interface_contract::SdlCommand> to_sdl_command() const;
};

// Ramps per frame at `frame_rate_fps` (0 when the rate or the frame period is
// not positive), computed in single precision as the DSP does.
std::uint32_t compute_peaks_per_frame(float frame_rate_fps);

static_assert(sizeof(SdlDeviceState) == 24 && offsetof(SdlDeviceState, ramp_length) == 20);
static_assert(sizeof(HealthState) == 56 && offsetof(HealthState, velan_board_temp_c) == 16 &&
              offsetof(HealthState, ll_fom) == 40 && offsetof(HealthState, lo_power_mon) == 48);
static_assert(sizeof(CounterState) == 32 && offsetof(CounterState, any_drops_sticky) == 20 &&
              offsetof(CounterState, mcu_cycles_counter) == 24);
static_assert(sizeof(DeviceInfo) == 12 && offsetof(DeviceInfo, mcu_version_patch) == 10);
static_assert(sizeof(CalibrationState) == 96 && offsetof(CalibrationState, doppler_calibration_mirror_bias) == 4 &&
              offsetof(CalibrationState, encoder_eccentricity_coeffs) == 28 &&
              offsetof(CalibrationState, reflectance_channel_scales) == 68);
static_assert(sizeof(DspHeaderState) == 16);
static_assert(sizeof(SensorState) == 256 && offsetof(SensorState, health) == 24 &&
              offsetof(SensorState, counters) == 80 && offsetof(SensorState, device) == 112 &&
              offsetof(SensorState, calibration) == 124 && offsetof(SensorState, dsp_header) == 224 &&
              offsetof(SensorState, peaks_per_frame) == 240 && offsetof(SensorState, last_heartbeat_frame) == 248);

}  // namespace quelto::quelto_types
