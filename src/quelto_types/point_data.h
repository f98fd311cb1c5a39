#pragma once
// The point records. PointDataV1 is the stored point: exactly the 36 bytes a
// frame holds, a recording stores and the C interface copies (its natural
// layout has no padding, checked below). InternalPoint and PointsBlock are the
// pipeline's point and its carrier of one ramp's eight points.
//
// Conventions: range in metres; azimuth and elevation in radians, positive to
// the left and up; Doppler in m/s, positive moving away; linear SNR;
// reflectance in dB; grid index (0, 0) at the top-left of the frame.

#include <array>
#include <cstddef>
#include <cstdint>

namespace quelto::quelto_types {

// drop_reason of a point that passed every stage; any other code says why it was dropped.
inline constexpr std::uint8_t kValidPoint = 1;
// Nanoseconds per ramp: a point's time is its ramp counter shifted by 14.
inline constexpr std::uint32_t kRampDurationNs = 16'384;

struct PointDataV1 {
  float range_m = 0;
  float azimuth_rad = 0;
  float elevation_rad = 0;
  float doppler_mps = 0;
  float snr = 0;
  float calibrated_reflectance = 0;
  std::uint32_t timestamp_nanosecs = 0;  // since frame start
  std::uint16_t azimuth_idx = 0;
  std::uint16_t elevation_idx = 0;
  std::uint8_t drop_reason = 0;
  std::uint8_t combine_method = 0;
  std::uint16_t user_data = 0;  // the caller's two bytes; 0 in live frames

  bool is_valid() const { return drop_reason == kValidPoint; }
  friend bool operator==(const PointDataV1&, const PointDataV1&) = default;
};
static_assert(sizeof(PointDataV1) == 36 && offsetof(PointDataV1, timestamp_nanosecs) == 24 &&
              offsetof(PointDataV1, azimuth_idx) == 28 && offsetof(PointDataV1, elevation_idx) == 30 &&
              offsetof(PointDataV1, drop_reason) == 32 && offsetof(PointDataV1, combine_method) == 33 &&
              offsetof(PointDataV1, user_data) == 34);

struct InternalPoint {
  float range_m = 0;
  float doppler_mps = 0;
  float azimuth_rad = 0;
  float elevation_rad = 0;
  float calibrated_reflectance = 0;
  float snr = 0;
  std::uint16_t azimuth_idx = 0;
  std::uint8_t elevation_idx = 0;
  std::uint8_t drop_reason = 0;
  std::uint8_t combine_method = 0;
};

// One ramp's points, one per receive channel, with the ramp's time and position.
struct PointsBlock {
  std::array<InternalPoint, 8> points{};
  std::uint64_t timestamp_seconds = 0;
  std::uint32_t timestamp_nanoseconds = 0;
  std::uint16_t ramp_counter = 0;
  std::uint8_t sweep_direction = 0;
};

}  // namespace quelto::quelto_types
