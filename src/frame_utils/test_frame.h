#pragma once
// Frames for tests and examples: the default frame, and the generated "curved
// wall": a grid of points at one range, rows of elevation (top first) by
// columns of azimuth (left first), optionally with the centre marked dropped.
// Pure functions: any thread.

#include <cstdint>

#include "logging_utils/error.h"
#include "quelto_types/quelto_frame.h"

namespace quelto::frame_utils {

struct TestFrameParams {
  std::int64_t timestamp_seconds = 0;
  std::int32_t timestamp_nanoseconds = 0;
  std::uint32_t frame_index = 0;
  std::uint64_t elevations = 32;
  std::uint64_t azimuths = 720;
  float azimuth_fov_deg = 90.0f;
  float elevation_fov_deg = 45.0f;
  float range_m = 10.0f;
  // The centre region's share of each field of view.
  float center_fraction = 0.25f;
  bool drop_center = false;
};

inline constexpr std::uint64_t kMaxTestFrameAxis = 65535;
// The most points one recorded frame entry can hold.
inline constexpr std::uint64_t kMaxTestFramePoints = 119'304'642;

// No points, zero time and index, provenance Unset, the default snapshot.
quelto_types::QueltoFrame create_default_frame();

// A state-carrying frame from the software simulator (serial 1). Fails when an
// axis exceeds 65535 points or the grid exceeds what a recording can hold.
// The frame keeps the given time as is; its snapshot's DSP-header time is
// clamped into range.
Result<quelto_types::QueltoFrame> generate_test_frame(const TestFrameParams& params);

}  // namespace quelto::frame_utils
