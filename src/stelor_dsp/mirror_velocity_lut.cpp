/*
 * Models the scanning mirror so that the Doppler error from its motion can be taken out of each
 * point. SweepGeometry turns frame rate and horizontal FOV into encoder-count edges and a linear
 * speed per ramp-pair step. build_from_params simulates the turnaround past each edge into a table
 * of beam angular velocity, indexed by counts beyond the edge. beam_velocity reads that table for
 * an encoder position. mirror_correction_mps combines that velocity with the sensor's
 * MirrorDopplerTerms into a correction in m/s.
 */
#include "stelor_dsp/mirror_velocity_lut.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "logging_utils/float_text.h"
#include "logging_utils/log.h"

namespace quelto::stelor_dsp {
namespace {

// One simulation step is one ramp pair; e.g. at 10 fps a sweep takes 3050 steps.
constexpr float kRampPairsPerSecond = 30500.0f;
constexpr long kTurnaroundSteps = 305;  // ramp pairs spent turning around
constexpr int kSimulatedSteps = 153;    // the turnaround reaches zero velocity at step 152
constexpr int kJerkSteps = 30;          // constant jerk first, then constant deceleration
constexpr double kJerkDivisor = -4110.0;
constexpr double kTravelPerVelocity = 83.22627737226277;  // total turnaround travel / linear velocity
constexpr float kDegreesPerCount = 0.002f;                // beam degrees per encoder count
constexpr float kMaxOpticalAngleDeg = 60.0f;
constexpr float kRadiansPerHalfDegree = 0.008726646f;
constexpr float kHalfSqrt2 = 0.70710677f;
constexpr float kMirrorLeverM = 0.011384419f;

// Float to i32 as a saturating conversion (NaN to 0).
std::int32_t saturating_i32(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace

// Returns {velocity, position} in counts per step and counts, starting at velocity v with jerk j =
// v / -4110. The two phases meet at step 30 with velocity v + 450j. Velocity reaches zero at 15 -
// v/(30j) = 15 + 137 = step 152.
TurnaroundSample turnaround_at(int step, double linear_velocity) {
  const double v = linear_velocity;
  const double j = v / kJerkDivisor;
  const double n = step;
  if (step < kJerkSteps) return {0.5 * j * n * n + v, (j / 6.0) * n * n * n + v * n};
  const double t = n - kJerkSteps;
  // At step 152 this position equals 83.226 × v, which is where kTravelPerVelocity comes from.
  return {30.0 * j * n - 450.0 * j + v, 15.0 * j * t * t + (v + 450.0 * j) * t + 4500.0 * j + 30.0 * v};
}

Result<SweepGeometry> SweepGeometry::create(float frame_rate_fps, float hfov_deg, float hfov_center_deg) {
  if (!(hfov_deg > 0.0f)) return fail("hfov_deg must be positive, got {}", float_text(hfov_deg));
  const float half = hfov_deg / 2.0f;
  // Written as the range the edges must lie in, so that a NaN centre fails too.
  if (!(hfov_center_deg - half >= -kMaxOpticalAngleDeg && hfov_center_deg + half <= kMaxOpticalAngleDeg)) {
    return fail(
        "FOV out of physical mirror range: [{:.2f}, {:.2f}] deg optical (center={:.2f}, hfov={:.2f}) — both edges must "
        "be within ±{} deg",
        hfov_center_deg - half, hfov_center_deg + half, hfov_center_deg, hfov_deg, float_text(kMaxOpticalAngleDeg));
  }
  if (!(frame_rate_fps > 0.0f)) return fail("fps must be positive, got {}", float_text(frame_rate_fps));

  // E.g. at 10 fps: round(3050) = 3050 sweep steps, leaving 2745 linear steps after the
  // turnaround.
  const auto sweep_steps = static_cast<long>(std::round(kRampPairsPerSecond / frame_rate_fps));
  if (sweep_steps < kTurnaroundSteps) {
    return fail("turnaround_steps exceeds sweep_steps — fps too high for configured turnaround time");
  }
  const long linear_steps = sweep_steps - kTurnaroundSteps;
  // counts_per_step divides by linear_steps - 1, so at least two linear steps are needed.
  if (linear_steps < 2) {
    return fail("linear_steps ({}) must be ≥ 2 — fps too high or turnaround too long", linear_steps);
  }

  SweepGeometry sweep;
  // E.g. hfov 60 centred on 0 gives half_counts 15000, edges at -15000 and 15000, and
  // counts_per_step 30000 / 2744 ≈ 10.93.
  const std::int32_t half_counts = saturating_i32(half / kDegreesPerCount);
  const std::int32_t centre_counts = saturating_i32(hfov_center_deg / kDegreesPerCount);
  sweep.fov_lo = centre_counts - half_counts;
  sweep.fov_hi = centre_counts + half_counts;
  sweep.sweep_steps = sweep_steps;
  sweep.linear_steps = linear_steps;
  sweep.counts_per_step = 2.0 * half_counts / static_cast<double>(linear_steps - 1);
  return sweep;
}

Result<MirrorVelocityLut> MirrorVelocityLut::build_from_params(float frame_rate_fps, float hfov_deg,
                                                               float hfov_center_deg) {
  const auto sweep = SweepGeometry::create(frame_rate_fps, hfov_deg, hfov_center_deg);
  if (!sweep) return std::unexpected(sweep.error());
  MirrorVelocityLut lut;
  lut.fov_lo = sweep->fov_lo;
  lut.fov_hi = sweep->fov_hi;

  const double v = sweep->counts_per_step;
  // One count per step is 0.002 × 30500 = 61 beam degrees per second.
  const double counts_to_deg_per_s = static_cast<double>(kDegreesPerCount) * kRampPairsPerSecond;

  std::vector<std::pair<double, float>> samples;  // (|position|, beam deg/s)
  samples.reserve(kSimulatedSteps);
  for (int n = 0; n < kSimulatedSteps; ++n) {
    const auto [velocity, position] = turnaround_at(n, v);
    samples.emplace_back(std::fabs(position), static_cast<float>(velocity * counts_to_deg_per_s));
  }
  // The samples are sorted by distance past the edge so that lower_bound can find the two
  // neighbours of each offset. Being a stable sort, it keeps equal distances in step order.
  std::ranges::stable_sort(samples, [](const auto& a, const auto& b) {
    // IEEE total order on non-negative values: NaN sorts last.
    if (std::isnan(a.first)) return false;
    return std::isnan(b.first) || a.first < b.first;
  });
  // NaN sorts last, so checking the back catches any NaN position.
  if (std::isnan(samples.back().first)) return fail("NaN in ramp pos_offsets — degenerate waveform configuration");

  // The table covers the whole turnaround travel. E.g. with v ≈ 10.93, ceil(909.9) gives 910, so
  // the table has 911 entries.
  const auto last_offset = static_cast<std::size_t>(std::ceil(kTravelPerVelocity * v));
  lut.turnaround_profile.resize(last_offset + 1);
  for (std::size_t k = 0; k <= last_offset; ++k) {
    const double offset = static_cast<double>(k);
    const auto next = std::ranges::lower_bound(samples, offset, {}, &std::pair<double, float>::first);
    // Offsets beyond either end of the samples take the velocity of the nearest end. Past the full
    // travel that is the near-zero velocity at step 152.
    if (next == samples.begin()) {
      lut.turnaround_profile[k] = samples.front().second;
    } else if (next == samples.end()) {
      lut.turnaround_profile[k] = samples.back().second;
    } else {
      const auto& [p0, v0] = *(next - 1);
      const auto& [p1, v1] = *next;
      const double fraction = std::clamp((offset - p0) / (p1 - p0), 0.0, 1.0);
      lut.turnaround_profile[k] = static_cast<float>(v0 + fraction * (static_cast<double>(v1) - v0));
    }
  }
  lut.in_fov_velocity = static_cast<float>(v * counts_to_deg_per_s);
  // Offset 0 is the FOV edge itself, so it keeps the linear in-FOV velocity.
  lut.turnaround_profile[0] = lut.in_fov_velocity;
  lut.disabled = false;
  return lut;
}

MirrorVelocityLut MirrorVelocityLut::build(const quelto_types::SensorState& state) {
  // This exact state (hfov_deg 0 and 900 fps) yields the default-constructed LUT without
  // attempting a build or warning.
  if (state.sdl.hfov_deg == 0.0f && state.sdl.frame_rate_fps == 900.0f) return MirrorVelocityLut{};
  auto lut = build_from_params(state.sdl.frame_rate_fps, state.sdl.hfov_deg, state.sdl.hfov_center_deg);
  if (!lut) {
    QLOG_WARN("MirrorVelocityLut::build failed, using a zero-velocity LUT (no mirror-motion Doppler correction): {}",
              lut.error().to_string());
    return MirrorVelocityLut{};
  }
  return std::move(*lut);
}

// Inside [fov_lo, fov_hi] the velocity is constant. Outside, it is read at the count distance from
// the nearer edge. E.g. with fov_hi 15000, encoder 15100 reads entry 100. Past the table's end the
// result is none.
std::optional<float> MirrorVelocityLut::beam_velocity(std::int32_t encoder, std::uint8_t sweep_direction) const {
  if (disabled) return std::nullopt;
  float velocity = in_fov_velocity;
  if (encoder < fov_lo || encoder > fov_hi) {
    // The subtraction is done in 64 bits so that extreme encoder values cannot overflow.
    const auto beyond = static_cast<std::size_t>(encoder < fov_lo ? static_cast<std::int64_t>(fov_lo) - encoder
                                                                  : static_cast<std::int64_t>(encoder) - fov_hi);
    if (beyond >= turnaround_profile.size()) return std::nullopt;
    velocity = turnaround_profile[beyond];
  }
  // Direction 1 keeps the sign; any other value negates it.
  return sweep_direction == 1 ? velocity : -velocity;
}

MirrorDopplerTerms MirrorDopplerTerms::from_state(const quelto_types::SensorState& state) {
  // The lever term is -kMirrorLeverM minus the reported offset. The fallback constant is that same
  // formula applied to 0.0035.
  const float offset = state.calibration.doppler_calibration_mirror_offset;
  // A sensor that reports no offset is taken to have the nominal 0.0035.
  return {state.calibration.doppler_calibration_mirror_bias,
          std::fabs(offset) > 1e-9f ? -0.011384419f - offset : -0.014884419f};
}

// Gives none when the factor is 0 or not finite, when the LUT has no velocity for this position,
// or when the geometry term k is near zero. theta is half the beam angle, in radians.
std::optional<float> mirror_correction_mps(std::int16_t encoder, std::uint8_t sweep_direction,
                                           const MirrorVelocityLut& lut, const MirrorDopplerTerms& terms,
                                           float vel_corr_factor) {
  if (vel_corr_factor == 0.0f || !std::isfinite(vel_corr_factor)) return std::nullopt;
  const auto w = lut.beam_velocity(encoder, sweep_direction);
  if (!w) return std::nullopt;
  const float theta = static_cast<float>(encoder) * kDegreesPerCount * kRadiansPerHalfDegree;
  const float s = std::sin(theta);
  const float c = std::cos(theta);
  const float k = -kHalfSqrt2 * c - kHalfSqrt2 * s;
  // A k near zero would blow up m and g through the division and the k² term.
  if (std::fabs(k) < 1e-6f) return std::nullopt;
  const float l = kMirrorLeverM * c - kMirrorLeverM * s;
  const float m = (kHalfSqrt2 * c - kHalfSqrt2 * s) / k;
  const float n = -kMirrorLeverM * c - kMirrorLeverM * s;
  const float g = (terms.lever + l) / (k * k) + m * n - l;
  // The factor scales the whole correction, bias included, so a factor of 0.5 halves both parts.
  return vel_corr_factor * (*w * kRadiansPerHalfDegree * g * (1.0f + 2.0f * s * c) + terms.bias);
}

}  // namespace quelto::stelor_dsp
