#pragma once
// Ego velocity: the sensor's own linear velocity in its frame (+x forward,
// +y left, +z up; m/s), estimated from one frame's Doppler. A static point
// seen along the unit direction d by a sensor moving at v has the Doppler
// -(d . v) (positive Doppler is moving away, and a sensor moving towards a
// point closes on it). Moving points and stray returns break that model, so
// a RANSAC over three-point samples (a fixed seed: the same frame gives the
// same estimate) finds the largest consistent set and least squares over it
// gives the estimate. Rotation of the sensor about its own origin moves
// every point across the beam, never along it, so it leaves the model as it
// is. Pure functions; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "quelto_types/point_data.h"
#include "quelto_types/quelto_frame.h"

namespace quelto::stelor_motion {

struct EgoVelocitySettings {
  // Largest |doppler + d . v| of a point that agrees with v.
  float inlier_threshold_mps = 0.1f;
  // Fewest valid points (and inliers) an estimate is made from.
  std::size_t min_points = 50;
  // Least RMS spread of the directions along their weakest axis (see
  // NormalEquations::direction_spread): below it the component of v along
  // that axis is amplified noise, so there is no estimate.
  float min_direction_spread_rad = 0.05f;
  // Least share of the valid points that must agree with the estimate.
  float min_inlier_share = 0.3f;
  // Most three-point samples tried; fewer when the inlier share found makes
  // a better sample unlikely.
  unsigned max_iterations = 200;
  std::uint64_t seed = 1;
};

struct EgoVelocity {
  std::array<float, 3> velocity_mps{};  // vx, vy, vz in the sensor frame
  float inlier_share = 0;               // inliers / points used
  float residual_rms_mps = 0;           // RMS of doppler + d . v over the inliers
  std::size_t n_inliers = 0;
  std::size_t n_points = 0;  // valid points with finite angles and Doppler
};

// Why a frame gives no estimate.
enum class NoEstimate : std::uint8_t {
  TooFewPoints = 1,      // fewer usable points than min_points
  NarrowDirections = 2,  // directions too close to one another or to a plane
  NoConsensus = 3,       // no velocity agrees with enough of the points
};

std::string_view describe(NoEstimate reason);

std::expected<EgoVelocity, NoEstimate> estimate_ego_velocity(std::span<const quelto_types::PointDataV1> points,
                                                             const EgoVelocitySettings& settings = {});
inline std::expected<EgoVelocity, NoEstimate> estimate_ego_velocity(const quelto_types::QueltoFrame& frame,
                                                                    const EgoVelocitySettings& settings = {}) {
  return estimate_ego_velocity(frame.points(), settings);
}

}  // namespace quelto::stelor_motion
