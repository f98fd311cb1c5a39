#pragma once
// Where a frame of the software sensor's room puts its surfaces: the
// medians of the points that fall on the front wall, the floor, the ceiling
// and the moving target, so that tests can compare them with the scene.

#include <algorithm>
#include <cmath>
#include <vector>

#include "quelto_types/point_geometry.h"
#include "quelto_types/quelto_frame.h"
#include "stelor_sim/sim_config.h"

namespace quelto::test_support {

struct RoomSurfaces {
  std::vector<float> front_x;         // near boresight
  std::vector<float> floor_z;         // well below the horizon
  std::vector<float> ceiling_z;       // well above it
  std::vector<float> static_doppler;  // everything but the target
  std::vector<float> target_doppler;
  std::vector<float> target_range;
};

inline float median(std::vector<float> values) {
  if (values.empty()) return NAN;
  std::ranges::nth_element(values, values.begin() + values.size() / 2);
  return values[values.size() / 2];
}

inline RoomSurfaces room_surfaces(const quelto_types::QueltoFrame& frame, const stelor_sim::SceneConfig& scene) {
  constexpr float kDeg = 0.017453292f;
  RoomSurfaces surfaces;
  for (const auto& point : frame.points()) {
    const auto [x, y, z] = quelto_types::cartesian_of(point);
    const float azimuth = point.azimuth_rad / kDeg;
    const float elevation = point.elevation_rad / kDeg;
    const bool on_target = std::fabs(azimuth - scene.target_azimuth_deg) < 1.5f && std::fabs(elevation) < 2.0f &&
                           point.range_m < scene.target_far_m + scene.target_radius_m;
    if (on_target) {
      surfaces.target_doppler.push_back(point.doppler_mps);
      surfaces.target_range.push_back(point.range_m);
      continue;
    }
    surfaces.static_doppler.push_back(point.doppler_mps);
    if (std::fabs(azimuth) < 3.0f && std::fabs(elevation) < 3.0f) surfaces.front_x.push_back(x);
    if (std::fabs(azimuth) < 5.0f && elevation < -12.0f) surfaces.floor_z.push_back(z);
    if (std::fabs(azimuth) < 5.0f && elevation > 12.0f) surfaces.ceiling_z.push_back(z);
  }
  return surfaces;
}

}  // namespace quelto::test_support
