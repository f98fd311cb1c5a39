// Beam directions: unit vectors along the beam, the same whether an angle's
// sine and cosine were computed afresh or reused.

#include "stelor_motion/beam_directions.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

namespace quelto::stelor_motion {
namespace {

TEST(BeamDirections, ReusedAnglesGiveWhatFreshOnesGive) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> pick(0, 299);
  std::uniform_real_distribution<float> angle(-1.5f, 1.5f);
  std::vector<float> elevations(300);
  for (float& e : elevations) e = angle(random);
  BeamDirections reused;
  quelto_types::PointDataV1 point;
  for (int i = 0; i < 5000; ++i) {
    if (i % 8 == 0) point.azimuth_rad = angle(random);  // eight points per azimuth, as a ramp pair gives
    point.elevation_rad = elevations[pick(random)];     // more elevations than slots: they collide
    const auto d = reused.of(point);
    const auto fresh = BeamDirections().of(point);
    ASSERT_EQ(d, fresh) << i;
    const float el = point.elevation_rad, az = point.azimuth_rad;
    EXPECT_FLOAT_EQ(d[0], std::cos(el) * std::cos(az));
    EXPECT_FLOAT_EQ(d[1], std::cos(el) * std::sin(az));
    EXPECT_FLOAT_EQ(d[2], std::sin(el));
    EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0f, 1e-6f);
  }
  point.azimuth_rad = std::bit_cast<float>(0xffffffffu);  // the NaN an empty slot holds
  EXPECT_TRUE(std::isnan(BeamDirections().of(point)[0]));
  EXPECT_TRUE(std::isnan(reused.of(point)[0]));
  point.azimuth_rad = 0.0f;
  EXPECT_EQ(reused.of(point)[1], 0.0f);
}

}  // namespace
}  // namespace quelto::stelor_motion
