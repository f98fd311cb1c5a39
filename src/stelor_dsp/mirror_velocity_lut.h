#pragma once
// The scan mirror's beam velocity by encoder position, from which the
// Doppler shift of the moving mirror is removed. Inside the field of view the
// mirror sweeps at a constant speed; beyond either edge it decelerates
// through a turnaround whose velocity profile is simulated once per sensor
// configuration (in double precision, stored in single).

#include <cstdint>
#include <optional>
#include <vector>

#include "logging_utils/error.h"
#include "quelto_types/sensor_state.h"

namespace quelto::stelor_dsp {

// The scan mirror's sweep for one configuration, in encoder counts (0.002 beam
// degrees each) and ramp pairs ("steps", 30,500 per second): a linear run
// across the field of view between two turnarounds.
struct SweepGeometry {
  std::int32_t fov_lo = 0;  // field-of-view edges
  std::int32_t fov_hi = 0;
  long sweep_steps = 0;        // steps from one reversal to the next
  long linear_steps = 0;       // steps spent inside the field of view
  double counts_per_step = 0;  // the linear sweep speed

  // Fails with the messages of MirrorVelocityLut::build_from_params.
  static Result<SweepGeometry> create(float frame_rate_fps, float hfov_deg, float hfov_center_deg);
};

// The turnaround beyond a field-of-view edge, `step` steps after leaving it at
// `linear_velocity` counts per step: the velocity then (counts per step) and
// the travel beyond the edge (counts). The velocity reaches 0 at step 152.
struct TurnaroundSample {
  double velocity;
  double position;
};
TurnaroundSample turnaround_at(int step, double linear_velocity);

struct MirrorVelocityLut {
  std::int32_t fov_lo = 0;  // field-of-view edges, encoder counts
  std::int32_t fov_hi = 0;
  // Beam degrees per second by counts beyond the nearer edge; entry 0 is the
  // in-FOV velocity.
  std::vector<float> turnaround_profile;
  float in_fov_velocity = 0;
  bool disabled = true;

  // Never fails: a static line gives a disabled table silently, any other
  // configuration that cannot be modelled a disabled one with a warning.
  static MirrorVelocityLut build(const quelto_types::SensorState& state);
  static Result<MirrorVelocityLut> build_from_params(float frame_rate_fps, float hfov_deg, float hfov_center_deg);

  // The signed beam velocity at `encoder` for `sweep_direction` (as stored
  // for direction 1, negated otherwise); none when disabled or beyond the
  // profile.
  std::optional<float> beam_velocity(std::int32_t encoder, std::uint8_t sweep_direction) const;
};

// Calibration terms of the mirror Doppler model, from the sensor state.
struct MirrorDopplerTerms {
  float bias = 0;
  float lever = -0.014884419f;

  static MirrorDopplerTerms from_state(const quelto_types::SensorState& state);
};

// The Doppler (m/s) the moving mirror adds at `encoder`, to be subtracted;
// none when the correction is off or undefined there.
std::optional<float> mirror_correction_mps(std::int16_t encoder, std::uint8_t sweep_direction,
                                           const MirrorVelocityLut& lut, const MirrorDopplerTerms& terms,
                                           float vel_corr_factor);

}  // namespace quelto::stelor_dsp
