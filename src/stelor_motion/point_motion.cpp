#include "stelor_motion/point_motion.h"

#include <cmath>
#include <limits>

#include "quelto_types/point_geometry.h"

namespace quelto::stelor_motion {

float compensated_velocity(const quelto_types::PointDataV1& point, const std::array<float, 3>& v) {
  const auto d = quelto_types::direction_of(point);
  return point.doppler_mps + d[0] * v[0] + d[1] * v[1] + d[2] * v[2];
}

std::size_t label_motion(std::span<const quelto_types::PointDataV1> points, const std::array<float, 3>& v,
                         float threshold_mps, std::span<float> compensated, std::span<bool> moving) {
  std::size_t n_moving = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    compensated[i] =
        points[i].is_valid() ? compensated_velocity(points[i], v) : std::numeric_limits<float>::quiet_NaN();
    moving[i] = std::fabs(compensated[i]) > threshold_mps;
    n_moving += moving[i] ? 1 : 0;
  }
  return n_moving;
}

}  // namespace quelto::stelor_motion
