/*
 * Casts one beam from the sensor at the origin and keeps the nearest of three kinds of surface.
 * The room's six faces are found by where the ray leaves the room, the floor boxes (only when
 * config.boxes is set) by where it enters each box, and the target sphere from a centre range that
 * target_range_m derives from the time. Each nearer candidate replaces distance and reflectivity.
 * Only the sphere sets a velocity, and the ego velocity term is subtracted from every hit.
 */
#include "stelor_sim/room_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quelto::stelor_sim {
namespace {

constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kWallReflectivity = 0.6f;
constexpr float kFloorReflectivity = 0.3f;
constexpr float kCeilingReflectivity = 0.5f;
constexpr float kBoxReflectivity = 0.8f;
constexpr float kTargetReflectivity = 0.9f;

using Vec = std::array<float, 3>;

float dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Distance along the unit ray `d` from the origin to the inside of an
// axis-aligned box the origin lies outside of; infinity on a miss.
float box_distance(const Vec& d, const Vec& lo, const Vec& hi) {
  float near = 0.0f;
  float far = std::numeric_limits<float>::infinity();
  for (int axis = 0; axis < 3; ++axis) {
    // A ray parallel to this axis keeps coordinate 0 on it, so it can hit only if 0 lies between
    // lo and hi.
    if (std::fabs(d[axis]) < 1e-9f) {
      if (lo[axis] > 0.0f || hi[axis] < 0.0f) return std::numeric_limits<float>::infinity();
      continue;
    }
    // Entry and exit parameters of this axis's slab; the swap orders them when the direction
    // component is negative.
    float t0 = lo[axis] / d[axis];
    float t1 = hi[axis] / d[axis];
    if (t0 > t1) std::swap(t0, t1);
    near = std::max(near, t0);
    far = std::min(far, t1);
    // A box behind the ray ends here too, since its exit is negative while near never drops below
    // 0.
    if (near > far) return std::numeric_limits<float>::infinity();
  }
  // near is still 0 only when the origin is inside every slab, that is inside the box, which
  // counts as a miss.
  return near > 0.0f ? near : std::numeric_limits<float>::infinity();
}

// Distance along `d` from the origin to the room's boundary (the origin is inside).
std::pair<float, float> room_distance(const Vec& d, const SceneConfig& room) {
  // The room is centred on the sensor: back wall at -back_wall_m on x, side walls at plus and
  // minus side_wall_m on y, floor below and ceiling above on z.
  const Vec lo = {-room.back_wall_m, -room.side_wall_m, -room.floor_m};
  const Vec hi = {room.front_wall_m, room.side_wall_m, room.ceiling_m};
  // Indexed by axis and then by the sign of the direction, 1 being the positive face, so on z the
  // ceiling gets 0.5 and the floor 0.3.
  const float reflectivity[3][2] = {{kWallReflectivity, kWallReflectivity},
                                    {kWallReflectivity, kWallReflectivity},
                                    {kFloorReflectivity, kCeilingReflectivity}};
  float best = std::numeric_limits<float>::infinity();
  float best_reflectivity = 0.0f;
  for (int axis = 0; axis < 3; ++axis) {
    if (std::fabs(d[axis]) < 1e-9f) continue;
    const bool positive = d[axis] > 0.0f;
    // The ray leaves through the face it points at on each axis, and the smallest t is the face
    // reached first; with defaults, d = (1, 0, 0) gives t = 12 on the front wall.
    const float t = (positive ? hi[axis] : lo[axis]) / d[axis];
    if (t < best) {
      best = t;
      best_reflectivity = reflectivity[axis][positive ? 1 : 0];
    }
  }
  return {best, best_reflectivity};
}

}  // namespace

RoomScene::RoomScene(const SceneConfig& config) : config_(config) {
  if (config.boxes) {
    const float floor = -config.floor_m;
    // Both boxes stand on the floor plane z = -floor_m, one 1 m and one 1.7 m tall.
    boxes_.push_back({{5.0f, -3.0f, floor}, {6.0f, -2.0f, floor + 1.0f}, kBoxReflectivity});
    boxes_.push_back({{8.0f, 2.0f, floor}, {9.5f, 3.5f, floor + 1.7f}, kBoxReflectivity});
  }
  const float azimuth = config.target_azimuth_deg * kRadiansPerDegree;
  target_direction_ = {std::cos(azimuth), std::sin(azimuth), 0.0f};
}

float RoomScene::target_range_m(double time_s) const {
  // span is at least 0.01 m, so fmod never divides by zero; with defaults (span 5, speed 1.5) at 4
  // s, travelled = fmod(6, 5) = 1 and the range is 5 m, while a negative speed runs from far
  // towards near.
  const double span = std::max(config_.target_far_m - config_.target_near_m, 0.01f);
  const double travelled = std::fmod(std::fabs(config_.target_speed_mps) * time_s, span);
  return static_cast<float>(config_.target_speed_mps >= 0.0f ? config_.target_near_m + travelled
                                                             : config_.target_far_m - travelled);
}

std::optional<SceneHit> RoomScene::trace(float azimuth_rad, float elevation_rad, double time_s) const {
  const float horizontal = std::cos(elevation_rad);
  const Vec d = {horizontal * std::cos(azimuth_rad), horizontal * std::sin(azimuth_rad), std::sin(elevation_rad)};
  auto [distance, reflectivity] = room_distance(d, config_);
  float velocity = 0.0f;
  for (const Box& box : boxes_) {
    const float t = box_distance(d, box.lo, box.hi);
    if (t < distance) {
      distance = t;
      reflectivity = box.reflectivity;
    }
  }
  // The target: a sphere whose centre moves along target_direction_.
  const float centre_range = target_range_m(time_s);
  // along is the distance along the beam to the point nearest the centre, and miss_squared the
  // squared distance from the centre to the beam.
  const float along = dot(d, target_direction_) * centre_range;
  const float miss_squared = centre_range * centre_range - along * along;
  const float radius_squared = config_.target_radius_m * config_.target_radius_m;
  if (along > 0.0f && miss_squared < radius_squared) {
    // Subtracting the half chord gives the near intersection; the t > 0 test means a sphere around
    // the sensor is not hit from inside.
    const float t = along - std::sqrt(radius_squared - miss_squared);
    if (t > 0.0f && t < distance) {
      distance = t;
      reflectivity = kTargetReflectivity;
      // Only the part of the target's motion along the beam shows as Doppler.
      velocity = config_.target_speed_mps * dot(d, target_direction_);
    }
  }
  if (!std::isfinite(distance)) return std::nullopt;
  // A sensor moving at v closes on a point ahead of it: -(d . v) more.
  velocity -= dot(d, config_.ego_velocity_mps);
  return SceneHit{distance, velocity, reflectivity};
}

}  // namespace quelto::stelor_sim
