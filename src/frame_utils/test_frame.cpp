/*
 * Generates the synthetic test frames. generate_test_frame first rejects grids that are too large.
 * It then lays out rows of elevation downward from +fov/2 and columns of azimuth rightward from
 * -fov/2, evenly spaced so the first and last points lie on the field-of-view edges, all at the
 * same range. test_frame_meta stamps the frame's time and index and a software-simulator sensor
 * snapshot. When asked, points inside the centre box are marked dropped.
 */
#include "frame_utils/test_frame.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quelto::frame_utils {
namespace {

using quelto_types::PointDataV1;

constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kTestSnr = 10.0f;
constexpr std::uint8_t kDroppedCenter = 2;
constexpr std::uint8_t kNeighbourhoodMedian = 11;
constexpr std::uint16_t kUserDataTag = 60 * 256;

quelto_types::FrameMeta test_frame_meta(const TestFrameParams& params) {
  quelto_types::FrameMeta meta;
  meta.provenance = quelto_types::StateProvenance::Carried;
  meta.timestamp_seconds = params.timestamp_seconds;
  // The cast keeps the given value's bits; only the snapshot's DSP-header time below is clamped.
  meta.timestamp_nanoseconds = static_cast<std::uint32_t>(params.timestamp_nanoseconds);
  meta.frame_index = params.frame_index;
  meta.sensor_state.set_identity(static_cast<std::uint8_t>(quelto_types::ProductId::SoftwareSimulator), 1);
  meta.sensor_state.set_total_frame_count(params.frame_index);
  // Negative seconds become 0, and nanoseconds are clamped to 0..999,999,999 for the DSP-header
  // timestamp.
  meta.sensor_state.set_dsp_header_time(stelor_interface_contract::Timestamp(
      static_cast<std::uint64_t>(std::max<std::int64_t>(params.timestamp_seconds, 0)),
      static_cast<std::uint32_t>(std::clamp<std::int32_t>(params.timestamp_nanoseconds, 0, 999'999'999))));
  return meta;
}

}  // namespace

quelto_types::QueltoFrame create_default_frame() { return {}; }

Result<quelto_types::QueltoFrame> generate_test_frame(const TestFrameParams& params) {
  const std::uint64_t rows = params.elevations;
  const std::uint64_t columns = params.azimuths;
  if (rows > kMaxTestFrameAxis || columns > kMaxTestFrameAxis) {
    return fail("elevations and azimuths must each be at most {}, got {} and {}", kMaxTestFrameAxis, rows, columns);
  }
  // Both factors are at most 65535 at this point, so their product cannot overflow 64 bits.
  if (rows * columns > kMaxTestFramePoints) {
    return fail(
        "elevations * azimuths must be at most {}, the most points one recorded frame can hold; got {} * {} = {}",
        kMaxTestFramePoints, rows, columns, rows * columns);
  }

  std::vector<PointDataV1> points;
  points.reserve(rows * columns);
  const float elevation_fov = params.elevation_fov_deg;
  const float azimuth_fov = params.azimuth_fov_deg;
  // Dividing by rows-1 puts the first and last rows on the field-of-view edges, and max with 2
  // keeps zero or one row from dividing by zero. Example: 32 rows over 45 degrees gives a step of
  // 45/31, about 1.452 degrees.
  const float elevation_step = elevation_fov / static_cast<float>(std::max<std::uint64_t>(rows, 2) - 1);
  const float azimuth_step = azimuth_fov / static_cast<float>(std::max<std::uint64_t>(columns, 2) - 1);
  // A half-width: with 45 degrees and 0.25, points with |elevation| below 5.625 degrees are in the
  // centre.
  const float center_elevation = elevation_fov * params.center_fraction / 2.0f;
  const float center_azimuth = azimuth_fov * params.center_fraction / 2.0f;

  std::uint32_t n = 0;
  for (std::uint64_t row = 0; row < rows; ++row) {
    const float elevation = elevation_fov / 2.0f - static_cast<float>(row) * elevation_step;
    for (std::uint64_t column = 0; column < columns; ++column, ++n) {
      const float azimuth = static_cast<float>(column) * azimuth_step - azimuth_fov / 2.0f;
      PointDataV1 point;
      point.range_m = params.range_m;
      point.azimuth_rad = azimuth * kRadiansPerDegree;
      point.elevation_rad = elevation * kRadiansPerDegree;
      point.snr = kTestSnr;
      // Eight consecutive points share one ramp time, so point 17 gets 2 ramp durations.
      point.timestamp_nanosecs = (n / 8) * quelto_types::kRampDurationNs;  // wraps at 32 bits, like the field
      point.azimuth_idx = static_cast<std::uint16_t>(column);
      point.elevation_idx = static_cast<std::uint16_t>(row);
      point.drop_reason = quelto_types::kValidPoint;
      point.combine_method = kNeighbourhoodMedian;
      // The low byte counts points modulo 256 on top of the fixed tag.
      point.user_data = static_cast<std::uint16_t>(kUserDataTag + (n % 256));
      // The comparisons are strict, so a point exactly on the centre box's edge stays valid.
      if (params.drop_center && std::fabs(elevation) < center_elevation && std::fabs(azimuth) < center_azimuth) {
        point.snr = 0.0f;
        point.drop_reason = kDroppedCenter;
        point.combine_method = 0;
      }
      points.push_back(point);
    }
  }
  return quelto_types::QueltoFrame(test_frame_meta(params), std::move(points));
}

}  // namespace quelto::frame_utils
