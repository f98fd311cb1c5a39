// Ego velocity from synthetic points whose Doppler is known: exact and noisy
// static worlds, moving points and stray returns among them, and the frames
// that cannot tell the velocity.

#include "stelor_motion/ego_velocity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "stelor_dsp/dsp_constants.h"
#include "stelor_motion/beam_directions.h"

namespace quelto::stelor_motion {
namespace {

using quelto_types::PointDataV1;
using V = std::array<float, 3>;

using stelor_dsp::kRadiansPerDegree;

PointDataV1 point_at(float azimuth_deg, float elevation_deg, float doppler_mps) {
  PointDataV1 point;
  point.range_m = 10.0f;
  point.azimuth_rad = azimuth_deg * kRadiansPerDegree;
  point.elevation_rad = elevation_deg * kRadiansPerDegree;
  point.doppler_mps = doppler_mps;
  point.drop_reason = quelto_types::kValidPoint;
  return point;
}

float static_doppler(const PointDataV1& point, const V& v) {
  const auto d = BeamDirections().of(point);
  return -(d[0] * v[0] + d[1] * v[1] + d[2] * v[2]);
}

// A field of `columns` x `rows` beams over `hfov_deg` x `vfov_deg`, every
// point static for a sensor moving at v, with Gaussian Doppler noise.
std::vector<PointDataV1> static_field(const V& v, float hfov_deg, float vfov_deg, int columns, int rows,
                                      float noise_mps = 0.0f, std::uint64_t seed = 7) {
  std::mt19937_64 random(seed);
  std::normal_distribution<float> noise(0.0f, noise_mps > 0 ? noise_mps : 1.0f);
  std::vector<PointDataV1> points;
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) {
      const float azimuth = columns > 1 ? -hfov_deg / 2 + hfov_deg * c / (columns - 1) : 0.0f;
      const float elevation = rows > 1 ? -vfov_deg / 2 + vfov_deg * r / (rows - 1) : 0.0f;
      PointDataV1 point = point_at(azimuth, elevation, 0.0f);
      point.doppler_mps = static_doppler(point, v) + (noise_mps > 0 ? noise(random) : 0.0f);
      points.push_back(point);
    }
  }
  return points;
}

// Why there is no estimate; none when there is one.
std::optional<NoEstimate> refusal(const std::expected<EgoVelocity, NoEstimate>& estimate) {
  if (estimate) return std::nullopt;
  return estimate.error();
}

void expect_velocity(const EgoVelocity& estimate, const V& truth, float tolerance) {
  for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(estimate.velocity_mps[axis], truth[axis], tolerance) << axis;
}

TEST(EgoVelocity, AStaticWorldGivesItsVelocity) {
  const struct {
    V truth;
    float noise_mps;
    float tolerance;
  } cases[] = {
      {{0, 0, 0}, 0.0f, 1e-4f},           {{2, 0, 0}, 0.0f, 1e-4f},  {{0, -1.5f, 0}, 0.0f, 1e-4f},
      {{1.2f, 0.7f, -0.4f}, 0.0f, 1e-4f}, {{2, 0, 0}, 0.03f, 0.01f}, {{-3, 1, 0.5f}, 0.03f, 0.01f},
      {{25, 0, 0}, 0.03f, 0.01f},  // a car on a road: Doppler far beyond the noise
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.truth[0] << "," << c.truth[1] << "," << c.truth[2] << " noise "
                                      << c.noise_mps);
    const auto estimate = estimate_ego_velocity(static_field(c.truth, 45, 30, 90, 32, c.noise_mps));
    ASSERT_TRUE(estimate.has_value()) << describe(estimate.error());
    expect_velocity(*estimate, c.truth, c.tolerance);
    EXPECT_EQ(estimate->n_points, 90u * 32u);
    EXPECT_GT(estimate->inlier_share, 0.99f);  // the noise stays within the inlier threshold (3 sigma)
    EXPECT_NEAR(estimate->residual_rms_mps, c.noise_mps, c.noise_mps * 0.1f + 1e-5f);
  }
}

TEST(EgoVelocity, MovingPointsAndStrayReturnsDoNotMoveTheEstimate) {
  const V truth = {2.0f, 0.3f, 0.0f};
  auto points = static_field(truth, 45, 30, 90, 32, 0.02f);
  // A third of the field is a vehicle coming closer at 4 m/s, one point in
  // eight is a stray return with any Doppler.
  std::mt19937_64 random(3);
  std::uniform_real_distribution<float> any(-8.0f, 8.0f);
  std::size_t moving = 0, stray = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (points[i].azimuth_rad < -7.5f * kRadiansPerDegree) {
      points[i].doppler_mps -= 4.0f;
      ++moving;
    } else if (i % 8 == 0) {
      points[i].doppler_mps = any(random);
      ++stray;
    }
  }
  const auto estimate = estimate_ego_velocity(points);
  ASSERT_TRUE(estimate.has_value()) << describe(estimate.error());
  expect_velocity(*estimate, truth, 0.01f);
  const float static_share = static_cast<float>(points.size() - moving - stray) / points.size();
  EXPECT_NEAR(estimate->inlier_share, static_share, 0.02f);
  EXPECT_LT(estimate->residual_rms_mps, 0.03f);
}

TEST(EgoVelocity, OnlyUsablePointsCount) {
  const V truth = {1.0f, 0.0f, 0.0f};
  auto points = static_field(truth, 45, 30, 40, 16);
  const std::size_t usable = points.size();
  // Dropped points and non-finite fields, with Doppler that would pull the estimate away.
  for (float bad : {NAN, INFINITY}) {
    PointDataV1 point = point_at(0, 0, 50.0f);
    point.drop_reason = 51;
    points.push_back(point);
    points.push_back(point_at(0, 0, bad));
    points.push_back(point_at(bad, 0, 50.0f));
    points.push_back(point_at(0, bad, 50.0f));
  }
  const auto estimate = estimate_ego_velocity(points);
  ASSERT_TRUE(estimate.has_value()) << describe(estimate.error());
  EXPECT_EQ(estimate->n_points, usable);
  EXPECT_EQ(estimate->n_inliers, usable);
  expect_velocity(*estimate, truth, 1e-4f);
}

TEST(EgoVelocity, IllPosedFramesGiveNoEstimate) {
  const V truth = {2.0f, 0.5f, 0.0f};
  std::mt19937_64 random(5);
  std::uniform_real_distribution<float> any(-8.0f, 8.0f);
  auto noise_only = static_field(truth, 45, 30, 40, 16);
  for (auto& point : noise_only) point.doppler_mps = any(random);
  auto few = static_field(truth, 45, 30, 7, 7);  // 49 points
  const struct {
    const char* name;
    std::vector<PointDataV1> points;
    NoEstimate reason;
  } cases[] = {
      {"no points", {}, NoEstimate::TooFewPoints},
      {"49 points", few, NoEstimate::TooFewPoints},
      {"one direction", std::vector<PointDataV1>(500, point_at(3, 2, -2.0f)), NoEstimate::NarrowDirections},
      {"a static line: one column", static_field(truth, 0, 30, 1, 64), NoEstimate::NarrowDirections},
      {"a 2 degree field", static_field(truth, 2, 30, 40, 32), NoEstimate::NarrowDirections},
      {"a flat fan: one row", static_field(truth, 45, 0, 200, 1), NoEstimate::NarrowDirections},
      {"Doppler of pure noise", noise_only, NoEstimate::NoConsensus},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(estimate_ego_velocity(c.points)), c.reason) << c.name;
  }
  // 50 points are enough, and a 10 degree field is.
  EXPECT_TRUE(estimate_ego_velocity(static_field(truth, 45, 30, 10, 5)).has_value());
  EXPECT_TRUE(estimate_ego_velocity(static_field(truth, 12, 30, 40, 32)).has_value());
}

TEST(EgoVelocity, TheInliersAloneMustSeeEnoughDirections) {
  // Half the field agrees on one velocity but lies in a single column; the
  // other half scatters. The field as a whole is wide, the consensus is not.
  const V truth = {2.0f, 0.0f, 0.0f};
  auto points = static_field(truth, 0, 30, 1, 400);
  std::mt19937_64 random(9);
  std::uniform_real_distribution<float> any(-8.0f, 8.0f);
  for (auto point : static_field(truth, 45, 30, 20, 20)) {
    point.doppler_mps = any(random);
    points.push_back(point);
  }
  EXPECT_EQ(refusal(estimate_ego_velocity(points)), NoEstimate::NarrowDirections);
}

TEST(EgoVelocity, TheSameFrameGivesTheSameEstimateAndSettingsApply) {
  const auto points = static_field({1.5f, -0.5f, 0.2f}, 45, 30, 90, 32, 0.05f);
  const auto first = estimate_ego_velocity(points);
  const auto second = estimate_ego_velocity(points);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->velocity_mps, second->velocity_mps);
  EXPECT_EQ(first->n_inliers, second->n_inliers);

  EgoVelocitySettings strict;
  strict.inlier_threshold_mps = 0.05f;  // one sigma of the noise: about two thirds agree
  const auto narrow = estimate_ego_velocity(points, strict);
  ASSERT_TRUE(narrow.has_value());
  EXPECT_NEAR(narrow->inlier_share, 0.68f, 0.05f);
  EgoVelocitySettings demanding;
  demanding.min_inlier_share = 0.9f;
  demanding.inlier_threshold_mps = 0.05f;
  EXPECT_EQ(refusal(estimate_ego_velocity(points, demanding)), NoEstimate::NoConsensus);
  EgoVelocitySettings nonsense;  // no setting can break it
  nonsense.inlier_threshold_mps = NAN;
  nonsense.min_points = 0;
  nonsense.max_iterations = 0;
  EXPECT_EQ(refusal(estimate_ego_velocity(points, nonsense)), NoEstimate::NoConsensus);
}

}  // namespace
}  // namespace quelto::stelor_motion
