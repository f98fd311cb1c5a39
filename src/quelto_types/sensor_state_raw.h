#pragma once
// SensorStateRawV1: the 154-byte snapshot of one heartbeat in wire units, the
// form in which the receiver produces, frames carry and log files store the
// sensor's state. Field values are copied byte for byte from the heartbeat;
// only their order differs (offsets below). The first nine bytes are the SDL
// block with the status byte in front (SdlStateRawV1). Plain values.

#include <cstddef>
#include <cstdint>

#include "logging_utils/error.h"
#include "stelor_interface_contract/byte_image.h"
#include "stelor_interface_contract/heartbeat_message.h"
#include "stelor_interface_contract/sdl_command.h"
#include "stelor_interface_contract/timestamp.h"

namespace quelto::quelto_types {

namespace snapshot_offsets {
inline constexpr std::size_t kMsgStatus = 0;              // u8, wire SdlMsgStatus
inline constexpr std::size_t kSdlState = 1;               // u8, current SdlState
inline constexpr std::size_t kFrameRateCode = 2;          // u8, 0.5 fps
inline constexpr std::size_t kHfovCode = 3;               // u16, 0.1 deg
inline constexpr std::size_t kHfovCenterCode = 5;         // i16, 0.1 deg
inline constexpr std::size_t kRampBandwidthCode = 7;      // u8, 0.1 GHz
inline constexpr std::size_t kRampLength = 8;             // u8, SdlRampLength
inline constexpr std::size_t kErrorWord = 9;              // u64
inline constexpr std::size_t kHardwareHealth = 17;        // u32
inline constexpr std::size_t kPowerHealth = 21;           // u8
inline constexpr std::size_t kTemperatures = 22;          // 5 x i16, 1/16 degC
inline constexpr std::size_t kLlFom = 32;                 // u16, 1/1000
inline constexpr std::size_t kLlFomSmoothed = 34;         // u16, 1/1000
inline constexpr std::size_t kLoPowerMon = 36;            // u16
inline constexpr std::size_t kFpgaTemperatureCode = 38;   // u16
inline constexpr std::size_t kTotalFrameCount = 40;       // u64
inline constexpr std::size_t kTotalRampCount = 48;        // u64
inline constexpr std::size_t kTotalDropsCount = 56;       // u32
inline constexpr std::size_t kAnyDropsSticky = 60;        // u8
inline constexpr std::size_t kMcuCyclesCounter = 61;      // u32
inline constexpr std::size_t kSerialNumber = 65;          // u32
inline constexpr std::size_t kProductId = 69;             // u8
inline constexpr std::size_t kFpgaVersion = 70;           // 3 x u8
inline constexpr std::size_t kMcuVersion = 73;            // 3 x u8
inline constexpr std::size_t kEncoderAzimuthOffset = 76;  // i16
inline constexpr std::size_t kMirrorBias = 78;            // i16, 1e-6
inline constexpr std::size_t kMirrorOffset = 80;          // i16, 1e-6
inline constexpr std::size_t kChirpBandwidthMhz = 82;     // u16
inline constexpr std::size_t kDatumDeltas = 84;           // 3 x i8, mm
inline constexpr std::size_t kEccentricityCoeffs = 87;    // 6 x f32
inline constexpr std::size_t kReflectancePoly = 111;      // 4 x i16, 1/1000
inline constexpr std::size_t kReflectanceScales = 119;    // 7 x i16, 1/1000
inline constexpr std::size_t kDspHeaderTime = 133;        // Timestamp
inline constexpr std::size_t kFrameStartToggle = 145;     // u8
inline constexpr std::size_t kLastHeartbeatFrame = 146;   // u64
}  // namespace snapshot_offsets

// The SDL block as the sensor reports it: msg_status, state, frame-rate code,
// hfov, hfov centre, bandwidth code, ramp length.
struct SdlStateRawV1 : stelor_interface_contract::ByteImage<9> {
  std::uint8_t msg_status() const { return bytes[0]; }
  std::uint8_t state_byte() const { return bytes[1]; }
  std::uint8_t frame_rate_code() const { return bytes[2]; }
  std::uint16_t hfov_code() const { return get<std::uint16_t>(3); }
  std::int16_t hfov_center_code() const { return get<std::int16_t>(5); }
  std::uint8_t ramp_bandwidth_code() const { return bytes[7]; }
  std::uint8_t ramp_length_byte() const { return bytes[8]; }
  // True exactly when the sensor is in PointCloud.
  bool is_streaming() const;
  // The same block in the SdlCommand layout (status byte last), so the
  // command's decoding of each field serves the heartbeat's echo too.
  stelor_interface_contract::SdlCommand command_image() const;
};

class SensorStateRawV1 : public stelor_interface_contract::ByteImage<154> {
 public:
  // The default snapshot: zeros, except reflectance polynomial (0, 0, 1, 0)
  // and channel scales 1.0, in their 1/1000 units.
  SensorStateRawV1();

  // Overwrites all 154 bytes from a heartbeat; the receiver passes the
  // heartbeat's total_frame_count as last_heartbeat_frame.
  void update_from_heartbeat(const stelor_interface_contract::HeartbeatMessage& heartbeat,
                             std::uint64_t last_heartbeat_frame);
  // The heartbeat this snapshot was taken from, sent on the ramp `embedded`:
  // the inverse of update_from_heartbeat. The snapshot's DSP header time and
  // frame-start toggle overwrite those of `embedded`.
  stelor_interface_contract::HeartbeatMessage to_heartbeat(
      const stelor_interface_contract::PeaksMessage& embedded) const;
  // The sensor runs `command`'s settings (state, rate, hfov, centre, bandwidth,
  // ramp length); the status bytes are not compared.
  bool matches_command(const stelor_interface_contract::SdlCommand& command) const;
  // Reads as if the sensor had applied `command`: status SDLSuccessfullyApplied
  // and its settings; a simulator identity also takes the commanded bandwidth
  // as its measured chirp bandwidth. Fails for a state the host cannot request.
  Result<void> mark_command_applied(const stelor_interface_contract::SdlCommand& command);

  SdlStateRawV1 sdl_state() const;
  std::uint8_t product_id_byte() const { return bytes[snapshot_offsets::kProductId]; }
  std::uint32_t serial_number() const { return get<std::uint32_t>(snapshot_offsets::kSerialNumber); }
  std::uint64_t total_frame_count() const { return get<std::uint64_t>(snapshot_offsets::kTotalFrameCount); }
  std::uint64_t total_ramp_count() const { return get<std::uint64_t>(snapshot_offsets::kTotalRampCount); }
  std::uint64_t last_heartbeat_frame() const { return get<std::uint64_t>(snapshot_offsets::kLastHeartbeatFrame); }
  stelor_interface_contract::Timestamp dsp_header_time() const;

  void set_identity(std::uint8_t product_id, std::uint32_t serial_number);
  void set_total_frame_count(std::uint64_t frame_count);
  void set_last_heartbeat_frame(std::uint64_t frame_count);
  void set_dsp_header_time(const stelor_interface_contract::Timestamp& time);
};

}  // namespace quelto::quelto_types
