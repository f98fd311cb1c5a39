/*
 * Converts between a point's stored spherical fields and Cartesian coordinates, all in float.
 */
#include "quelto_types/point_geometry.h"

#include <cmath>

namespace quelto::quelto_types {
namespace {

constexpr float kMinRangeM = 1.1920929e-7f;  // 2^-23

}  // namespace

std::array<float, 3> cartesian_of(const PointDataV1& point) {
  const float horizontal = point.range_m * std::cos(point.elevation_rad);
  return {horizontal * std::cos(point.azimuth_rad), horizontal * std::sin(point.azimuth_rad),
          point.range_m * std::sin(point.elevation_rad)};
}

void set_spherical_from_cartesian(PointDataV1& point, float x, float y, float z) {
  const float range = std::sqrt(x * x + y * y + z * z);
  // Catches overflow to infinity or NaN and near-zero vectors, where z / range could divide by
  // zero; all three fields become 0 instead.
  if (!std::isfinite(range) || range < kMinRangeM) {
    point.range_m = point.azimuth_rad = point.elevation_rad = 0.0f;
    return;
  }
  point.range_m = range;
  point.azimuth_rad = std::atan2(y, x);
  // asin of z over the full range keeps elevation in [-pi/2, pi/2], and atan2 gives azimuth in
  // [-pi, pi].
  point.elevation_rad = std::asin(z / range);
}

}  // namespace quelto::quelto_types
