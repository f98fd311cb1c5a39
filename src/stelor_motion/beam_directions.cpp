/*
 * Keeps one cached sine/cosine slot for the azimuth and 256 slots for elevations, refreshing a
 * slot only when its stored angle bits differ.
 */
#include "stelor_motion/beam_directions.h"

#include <bit>
#include <cmath>

namespace quelto::stelor_motion {

const BeamDirections::Angle& BeamDirections::lookup(Angle& slot, float angle) {
  // Matching on bit patterns treats -0.0 and 0.0 as distinct, and a NaN matches the slot's initial
  // NaN without recomputing.
  const auto bits = std::bit_cast<std::uint32_t>(angle);
  if (slot.bits != bits) slot = {bits, std::sin(angle), std::cos(angle)};
  return slot;
}

std::array<float, 3> BeamDirections::of(const quelto_types::PointDataV1& point) {
  const Angle& azimuth = lookup(azimuth_, point.azimuth_rad);
  const auto bits = std::bit_cast<std::uint32_t>(point.elevation_rad);
  // The XOR of shifted bits picks one of 256 slots. Two elevations that share a slot keep
  // overwriting it, which costs only recomputation.
  const Angle& elevation = lookup(elevations_[(bits ^ (bits >> 11) ^ (bits >> 19)) & 0xff], point.elevation_rad);
  return {elevation.cos * azimuth.cos, elevation.cos * azimuth.sin, elevation.sin};
}

}  // namespace quelto::stelor_motion
