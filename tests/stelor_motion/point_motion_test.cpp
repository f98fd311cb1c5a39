// Compensated radial velocity and the moving label, point by point.

#include "stelor_motion/point_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "stelor_motion/ego_velocity.h"

namespace quelto::stelor_motion {
namespace {

using quelto_types::PointDataV1;

// Builds a point at 5 m. label_motion processes points with the default drop_reason 1; in the
// cases below, 51 is treated as dropped.
PointDataV1 point(float azimuth_rad, float elevation_rad, float doppler_mps, std::uint8_t drop_reason = 1) {
  PointDataV1 p;
  p.range_m = 5.0f;
  p.azimuth_rad = azimuth_rad;
  p.elevation_rad = elevation_rad;
  p.doppler_mps = doppler_mps;
  p.drop_reason = drop_reason;
  return p;
}

// Compensated velocity is the Doppler plus the beam direction dotted with the ego velocity:
// straight ahead, -2 + 2 = 0; 60° left, -1 + 2·cos 60° = 0; behind, 2 - 2 = 0. A point is moving
// when the magnitude strictly exceeds the threshold, so -1 counts as moving and exactly 0.25 does
// not. Infinity passes through and counts as moving; NaN does not.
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
  // std::vector<bool> stores packed bits and cannot back a std::span<bool>, so a plain bool array
  // holds the labels.
  std::unique_ptr<bool[]> moving(new bool[points.size()]);
  const std::size_t n_moving =
      label_motion(points, forward, kDefaultMovingThresholdMps, compensated, std::span(moving.get(), points.size()));
  std::size_t expected_moving = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& c = cases[i];
    // NaN never compares equal, and EXPECT_NEAR on two infinities takes their difference, which is
    // NaN, so each kind gets its own check.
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
  // The returned count must equal the number of true labels written into the span.
  EXPECT_EQ(n_moving, expected_moving);
}

// How many still points the default threshold calls moving is a matter of
// the Doppler noise: the share beyond 0.25 m/s of a Gaussian of that sigma.
TEST(PointMotion, StillPointsLabelledMovingFollowTheDopplerNoise) {
  // 0.25 / 0.1 = 2.5 sigma leaves 1.24% of still points beyond the threshold, and 0.25 / 0.08 =
  // 3.125 sigma leaves 0.18%; at smaller sigmas the share is effectively zero.
  const struct {
    float sigma_mps;
    double share;  // 2 * (1 - Phi(0.25 / sigma))
  } cases[] = {{0.03f, 0.0}, {0.05f, 0.0}, {0.08f, 0.0018}, {0.1f, 0.0124}};
  const std::array<float, 3> truth = {2.0f, 0.4f, -0.1f};
  for (const auto& c : cases) {
    std::mt19937_64 random(21);
    std::normal_distribution<float> noise(0.0f, c.sigma_mps);
    std::vector<PointDataV1> points;
    // 180 × 128 static beams cover about 45° by 30°, and each gets Doppler = -(direction · truth)
    // plus noise; 0.017453292 converts degrees to radians.
    for (int column = 0; column < 180; ++column) {
      for (int row = 0; row < 128; ++row) {
        PointDataV1 p = point((-22.5f + 0.25f * column) * 0.017453292f, (-15.0f + 0.234f * row) * 0.017453292f, 0);
        const float el = p.elevation_rad, az = p.azimuth_rad;
        p.doppler_mps = -(std::cos(el) * std::cos(az) * truth[0] + std::cos(el) * std::sin(az) * truth[1] +
                          std::sin(el) * truth[2]) +
                        noise(random);
        points.push_back(p);
      }
    }
    // The labels are computed from the estimated velocity, so the estimate is first held to within
    // 1 cm/s on each axis.
    const auto estimate = estimate_ego_velocity(points);
    ASSERT_TRUE(estimate.has_value()) << c.sigma_mps;
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(estimate->velocity_mps[axis], truth[axis], 0.01f) << c.sigma_mps;
    std::vector<float> compensated(points.size());
    std::unique_ptr<bool[]> moving(new bool[points.size()]);
    const std::size_t n_moving = label_motion(points, estimate->velocity_mps, kDefaultMovingThresholdMps, compensated,
                                              std::span(moving.get(), points.size()));
    // The tolerance is 0.003 plus 10% of the expected share.
    EXPECT_NEAR(static_cast<double>(n_moving) / points.size(), c.share, 0.003 + c.share * 0.1) << c.sigma_mps;
  }
}

}  // namespace
}  // namespace quelto::stelor_motion
