/*
 * Takes the ego velocity's expected Doppler out of every point and labels and counts the points
 * whose remainder exceeds the threshold.
 */
#include "stelor_motion/point_motion.h"

#include <cmath>
#include <limits>

#include "stelor_motion/beam_directions.h"

namespace quelto::stelor_motion {

std::size_t label_motion(std::span<const quelto_types::PointDataV1> points, const std::array<float, 3>& v,
                         float threshold_mps, std::span<float> compensated, std::span<bool> moving) {
  BeamDirections directions;
  std::size_t n_moving = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (points[i].is_valid()) {
      const auto d = directions.of(points[i]);
      // For a static point this sum is near zero; e.g. d = (1, 0, 0), v = (2, 0, 0) and doppler -2
      // give 0.
      compensated[i] = points[i].doppler_mps + d[0] * v[0] + d[1] * v[1] + d[2] * v[2];
    } else {
      compensated[i] = std::numeric_limits<float>::quiet_NaN();
    }
    // NaN compares false with >, so invalid points are never labelled moving.
    moving[i] = std::fabs(compensated[i]) > threshold_mps;
    n_moving += moving[i] ? 1 : 0;
  }
  return n_moving;
}

}  // namespace quelto::stelor_motion
