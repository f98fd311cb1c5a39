#pragma once
// SdlCommand: the 9-byte SDL image the host sends (opcode 6) to request an
// operating state and scan settings; the heartbeat echoes the same layout.
//   0 req_state  1 frame rate (0.5 fps)  2 hfov u16 (0.1 deg)
//   4 hfov_center i16 (0.1 deg)  6 ramp bandwidth (0.1 GHz)  7 ramp length
//   8 msg_status (1 in everything the host sends)
// A command is a static line (mirror parked) exactly when hfov is 0 and the
// frame-rate byte is the sentinel 170; the firmware then runs at 900 lines/s.
//
// Setters take physical units, check ranges (inclusive; NaN fails), quantise
// (round half away from zero, clamp to the field) and leave the command
// unchanged when they fail. A plain value: copy freely between threads.

#include <cstdint>
#include <optional>
#include <string>

#include "logging_utils/error.h"
#include "stelor_interface_contract/byte_image.h"
#include "stelor_interface_contract/sdl_enums.h"

namespace quelto::stelor_interface_contract {

inline constexpr std::uint8_t kLinescanFrameRateCode = 170;
inline constexpr float kLinescanLineRateFps = 900.0f;
// The units of the image's fields.
inline constexpr float kFrameRateUnitFps = 0.5f;
inline constexpr float kAngleUnitDeg = 0.1f;
inline constexpr float kBandwidthUnitGhz = 0.1f;

struct SdlCommand : ByteImage<9> {
  // The sensor's power-on defaults: 00 14 C2 01 00 00 3C 02 01 (Unknown state,
  // 10 fps, 45 deg, centre 0, 6 GHz, 16.384 us). Not sendable until a
  // requestable state is set.
  SdlCommand();

  std::uint8_t req_state_byte() const { return bytes[0]; }
  std::uint8_t frame_rate_code() const { return bytes[1]; }
  std::uint16_t hfov_code() const { return get<std::uint16_t>(2); }
  std::int16_t hfov_center_code() const { return get<std::int16_t>(4); }
  std::uint8_t ramp_bandwidth_code() const { return bytes[6]; }
  std::uint8_t ramp_length_byte() const { return bytes[7]; }
  std::uint8_t msg_status_byte() const { return bytes[8]; }

  // None when the byte is no state (16..255).
  std::optional<SdlState> req_state() const { return sdl_state_from_byte(req_state_byte()); }
  bool is_linescan() const { return hfov_code() == 0 && frame_rate_code() == kLinescanFrameRateCode; }
  // 900 for a static line, else the code x 0.5.
  float frame_rate_fps() const;
  float hfov_deg() const;
  float hfov_center_deg() const;
  float ramp_bandwidth_ghz() const;
  // Unknown for bytes 3..255.
  SdlRampLength ramp_length() const;

  Result<void> set_req_state(SdlState state);
  Result<void> set_frame_rate_fps(float fps);
  // Cannot switch between swept and static line: that takes configure().
  Result<void> set_hfov_deg(float deg);
  Result<void> set_hfov_center_deg(float deg);
  Result<void> set_ramp_bandwidth_ghz(float ghz);

  // Sets every field in one validated call. An hfov that quantises to 0 makes
  // a static line and ignores frame_rate_fps.
  Result<void> configure(SdlState req_state, SdlRampLength ramp_length, float frame_rate_fps, float hfov_deg,
                         float hfov_center_deg, float ramp_bandwidth_ghz);
  // A static-line command built from the default.
  static Result<SdlCommand> linescan(SdlState req_state, SdlRampLength ramp_length, float hfov_center_deg,
                                     float ramp_bandwidth_ghz);

  // "SdlCommand { req_state: PointCloud, req_frame_rate: 10 fps, ... }".
  std::string to_string() const;
};

}  // namespace quelto::stelor_interface_contract
