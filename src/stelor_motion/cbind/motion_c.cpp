// The C interface's ego-velocity and moving-point functions.

#include <cmath>
#include <span>

#include "ffi_utils/c_guard.h"
#include "quelto.h"
#include "stelor_motion/ego_velocity.h"
#include "stelor_motion/point_motion.h"

namespace {

using quelto::ffi_utils::guard_c_call;
namespace motion = quelto::stelor_motion;
namespace qt = quelto::quelto_types;

// With count 0, returns an empty span without touching the pointer, which may be null.
std::span<const qt::PointDataV1> points_of(const PointDataV1* points, size_t count) {
  if (count == 0) return {};
  return {reinterpret_cast<const qt::PointDataV1*>(points), count};
}

}  // namespace

extern "C" {

int32_t quelto_points_ego_velocity(const PointDataV1* points, size_t count, QueltoEgoVelocity* out) {
  // -1 is the failure value handed to guard_c_call, and the lambda also returns it for bad
  // arguments.
  return guard_c_call("quelto_points_ego_velocity", int32_t{-1}, [&]() -> int32_t {
    // Null points are allowed only with count 0, which reaches the estimator and fails there with
    // TooFewPoints.
    if (out == nullptr || (points == nullptr && count != 0)) return -1;
    const auto estimate = motion::estimate_ego_velocity(points_of(points, count));
    if (!estimate) {
      *out = QueltoEgoVelocity{};
      return static_cast<int32_t>(estimate.error());
    }
    const auto& [vx, vy, vz] = estimate->velocity_mps;
    *out = QueltoEgoVelocity{vx,
                             vy,
                             vz,
                             estimate->inlier_share,
                             estimate->residual_rms_mps,
                             static_cast<uint32_t>(estimate->n_inliers),
                             static_cast<uint32_t>(estimate->n_points)};
    return 0;
  });
}

int64_t quelto_points_motion(const PointDataV1* points, size_t count, const QueltoEgoVelocity* ego, float threshold_mps,
                             float* compensated_out, bool* moving_out) {
  return guard_c_call("quelto_points_motion", int64_t{-1}, [&]() -> int64_t {
    const bool arrays_missing =
        count != 0 && (points == nullptr || compensated_out == nullptr || moving_out == nullptr);
    // The negated comparison rejects a NaN threshold as well as a negative one.
    if (ego == nullptr || arrays_missing || !(threshold_mps >= 0.0f)) return -1;
    // Returns before label_motion, so null output arrays are accepted when there are no points.
    if (count == 0) return 0;
    return static_cast<int64_t>(motion::label_motion(points_of(points, count), {ego->vx_mps, ego->vy_mps, ego->vz_mps},
                                                     threshold_mps, std::span(compensated_out, count),
                                                     std::span(moving_out, count)));
  });
}

}  // extern "C"
