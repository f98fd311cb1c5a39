#pragma once
// Moving points: what remains of each point's Doppler once the sensor's own
// motion is taken out of it (the compensated radial velocity, positive moving
// away), and a moving/static label by a threshold on its size. Only motion
// along the beam shows: a target crossing the beam at right angles reads as
// static. Pure functions; any thread.

#include <array>
#include <cstddef>
#include <span>

#include "quelto_types/point_data.h"

namespace quelto::stelor_motion {

// Above the Doppler scatter of static surfaces (the pipeline itself treats
// Doppler within 0.08 to 0.2 m/s as one surface) and well below walking pace
// (about 1.4 m/s).
inline constexpr float kDefaultMovingThresholdMps = 0.25f;

// For every point: its compensated velocity, doppler + d . ego_velocity (the
// point's Doppler minus the -(d . v) that the sensor's own velocity gives a
// static point; NaN for an invalid point), and whether its size exceeds
// `threshold_mps` (false for an invalid point or a NaN). Returns the number
// of moving points.
// Preconditions: compensated.size() == moving.size() == points.size().
std::size_t label_motion(std::span<const quelto_types::PointDataV1> points,
                         const std::array<float, 3>& ego_velocity_mps, float threshold_mps,
                         std::span<float> compensated, std::span<bool> moving);

}  // namespace quelto::stelor_motion
