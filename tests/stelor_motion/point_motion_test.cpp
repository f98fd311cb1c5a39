// Compensated radial velocity and the moving label, point by point.

#include "stelor_motion/point_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quelto::stelor_motion {
namespace {

using quelto_types::PointDataV1;

PointDataV1 point(float azimuth_rad, float elevation_rad, float doppler_mps, std::uint8_t drop_reason = 1) {
  PointDataV1 p;
  p.range_m = 5.0f;
  p.azimuth_rad = azimuth_rad;
  p.elevation_rad = elevation_rad;
  p.doppler_mps = doppler_mps;
  p.drop_reason = drop_reason;
  return p;
}

TEST(PointMotion, TheSensorsOwnMotionIsTakenOut) {
  const std::array<float, 3> forward = {2.0f, 0.0f, 0.0f};
  const float half_pi = 1.5707964f;
  const struct {
    const char* name;
    PointDataV1 point;
    float compensated;
    bool moving;
  } cases[] = {
      {"static, straight ahead", point(0, 0, -2.0f), 0.0f, false},
      {"static, 60 degrees left", point(1.0471976f, 0, -1.0f), 0.0f, false},
      {"static, straight up: no Doppler of its own", point(0, half_pi, 0.0f), 0.0f, false},
      {"static, behind", point(3.1415927f, 0, 2.0f), 0.0f, false},
      {"coming closer at 1 m/s ahead", point(0, 0, -3.0f), -1.0f, true},
      {"moving away at 0.25 m/s: at the threshold", point(0, 0, -1.75f), 0.25f, false},
      {"moving away at 0.3 m/s", point(0, 0, -1.7f), 0.3f, true},
      {"dropped", point(0, 0, 9.0f, 51), NAN, false},
      {"NaN Doppler", point(0, 0, NAN), NAN, false},
      {"infinite Doppler", point(0, 0, INFINITY), INFINITY, true},
  };
  std::vector<PointDataV1> points;
  for (const auto& c : cases) points.push_back(c.point);
  std::vector<float> compensated(points.size());
  std::unique_ptr<bool[]> moving(new bool[points.size()]);
  const std::size_t n_moving =
      label_motion(points, forward, kDefaultMovingThresholdMps, compensated, std::span(moving.get(), points.size()));
  std::size_t expected_moving = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& c = cases[i];
    if (std::isnan(c.compensated)) {
      EXPECT_TRUE(std::isnan(compensated[i])) << c.name;
    } else if (std::isinf(c.compensated)) {
      EXPECT_EQ(compensated[i], c.compensated) << c.name;
    } else {
      EXPECT_NEAR(compensated[i], c.compensated, 1e-5f) << c.name;
    }
    EXPECT_EQ(moving[i], c.moving) << c.name;
    expected_moving += c.moving ? 1 : 0;
  }
  EXPECT_EQ(n_moving, expected_moving);
}

}  // namespace
}  // namespace quelto::stelor_motion
