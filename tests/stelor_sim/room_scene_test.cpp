// The room's Doppler: still surfaces carry the sensor's own motion, the
// target its own speed on top.

#include "stelor_sim/room_scene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quelto::stelor_sim {
namespace {

constexpr float kDeg = 0.017453292f;

TEST(RoomScene, ReturnsCarryTheDopplerOfTheSensorsOwnMotion) {
  SceneConfig scene;
  scene.boxes = false;
  scene.target_speed_mps = 1.5f;
  const struct {
    const char* name;
    float azimuth_deg, elevation_deg;
    std::array<float, 3> ego;
    float doppler;  // a sensor moving at v sees -(d . v) on a still surface
  } cases[] = {
      {"front wall, standing", 0, 0, {0, 0, 0}, 0.0f},
      {"front wall, forward", 0, 0, {2, 0, 0}, -2.0f},
      {"front wall, backward", 0, 0, {-2, 0, 0}, 2.0f},
      {"left wall, moving right", 90, 0, {0, -1, 0}, 1.0f},
      {"floor ahead, forward", 0, -30, {2, 0, 0}, -2.0f * std::cos(30 * kDeg)},
      {"ceiling, climbing", 0, 60, {0, 0, 0.5f}, -0.5f * std::sin(60 * kDeg)},
      {"target, standing", -10, 0, {0, 0, 0}, 1.5f},
      {"target, forward", -10, 0, {2, 0, 0}, 1.5f - 2.0f * std::cos(10 * kDeg)},
  };
  for (const auto& c : cases) {
    scene.ego_velocity_mps = c.ego;
    const RoomScene room(scene);
    const auto hit = room.trace(c.azimuth_deg * kDeg, c.elevation_deg * kDeg, 0.5);
    ASSERT_TRUE(hit.has_value()) << c.name;
    EXPECT_NEAR(hit->radial_velocity_mps, c.doppler, 1e-5f) << c.name;
  }
}

}  // namespace
}  // namespace quelto::stelor_sim
