#pragma once
// RoomScene: what the sensor's beams hit. A box-shaped room around the
// sensor (walls, floor, ceiling), optionally two boxes on the floor, and a
// sphere that moves radially along one azimuth from near to far and then
// starts again. A sensor velocity adds its Doppler to every return.
// Immutable after construction; callable from any thread.

#include <array>
#include <optional>
#include <vector>

#include "stelor_sim/sim_config.h"

namespace quelto::stelor_sim {

struct SceneHit {
  float range_m = 0;
  float radial_velocity_mps = 0;  // positive: moving away
  float reflectivity = 0;         // 0..1
};

class RoomScene {
 public:
  explicit RoomScene(const SceneConfig& config);

  // The nearest surface along the beam (azimuth and elevation in radians) at
  // `time_s` seconds of sensor time; none when nothing is in range.
  std::optional<SceneHit> trace(float azimuth_rad, float elevation_rad, double time_s) const;
  // The moving target's centre range at `time_s`.
  float target_range_m(double time_s) const;

 private:
  struct Box {
    std::array<float, 3> lo;
    std::array<float, 3> hi;
    float reflectivity;
  };

  SceneConfig config_;
  std::vector<Box> boxes_;
  std::array<float, 3> target_direction_;
};

}  // namespace quelto::stelor_sim
