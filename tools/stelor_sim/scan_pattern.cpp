/*
 * Precomputes a running configuration's beam geometry once: the frame period as a ratio of slots
 * to frames, one pose per ramp pair and sweep direction, and the elevation of each channel on each
 * line. Pair positions come from sweep_position, which adds a reversal at each end of the linear
 * run, and the frame's pairs are taken from the sweep's middle; direction 0 mirrors each position
 * about the field's centre. Encoder, azimuth and mirror Doppler are stored per pose, so later
 * lookups are plain indexing.
 */
#include "stelor_sim/scan_pattern.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "stelor_dsp/dsp_constants.h"
#include "stelor_dsp/mirror_velocity_lut.h"
#include "stelor_dsp/point_generation.h"
#include "stelor_interface_contract/sdl_command.h"

namespace quelto::stelor_sim {
namespace {

using stelor_dsp::SweepGeometry;

constexpr double kRampPairsPerSecond = 30500.0;
constexpr int kLeadTurnaroundSteps = 152;  // the other 153 of the 305 follow the linear run
constexpr float kDegreesPerCount = 0.002f;
constexpr float kElevationFovRad = 30.0f * stelor_dsp::kRadiansPerDegree;

// Rounds to the nearest count and clamps into the int16 range before the cast, so out-of-range
// positions saturate instead of wrapping.
std::int16_t to_encoder(double counts) {
  return static_cast<std::int16_t>(
      std::clamp(std::round(counts), static_cast<double>(INT16_MIN), static_cast<double>(INT16_MAX)));
}

// Encoder counts at sweep step s (0 at one reversal, sweep_steps at the next),
// sweeping towards larger readings.
double sweep_position(const SweepGeometry& sweep, double step) {
  const double v = sweep.counts_per_step;
  const double linear_start = kLeadTurnaroundSteps;
  const double linear_end = linear_start + static_cast<double>(sweep.linear_steps - 1);
  // Before the linear run the position is read off the turnaround backwards from fov_lo, by the
  // steps still left until the run starts; after the run, forwards from fov_hi.
  if (step < linear_start) {
    return sweep.fov_lo - stelor_dsp::turnaround_at(static_cast<int>(linear_start - step), v).position;
  }
  // Example: with counts_per_step 2, step 162 lies 10 steps into the run, giving fov_lo + 20.
  if (step <= linear_end) return sweep.fov_lo + v * (step - linear_start);
  return sweep.fov_hi + stelor_dsp::turnaround_at(static_cast<int>(step - linear_end), v).position;
}

}  // namespace

ScanPattern::ScanPattern(const quelto_types::SensorState& state) : ramps_per_frame_(state.peaks_per_frame) {
  const float fps = state.sdl.frame_rate_fps;
  // A static line is recognised only with hfov 0 at exactly the linescan line rate; its period is
  // then 61000 slots per kLinescanLineRateFps frames, a ratio that frame_start_slot divides out.
  const bool static_line = state.sdl.hfov_deg == 0.0f && fps == stelor_interface_contract::kLinescanLineRateFps;
  if (static_line) {
    period_slots_ = 2 * static_cast<std::uint64_t>(kRampPairsPerSecond);
    period_frames_ = static_cast<std::uint64_t>(stelor_interface_contract::kLinescanLineRateFps);
  } else {
    // A swept frame lasts one sweep there and one back.
    const auto sweep_steps = fps > 0.0f ? static_cast<std::uint64_t>(std::round(kRampPairsPerSecond / fps)) : 0;
    period_slots_ = 2 * sweep_steps;
  }
  // The period never holds fewer slots than the frame's ramps, so the ramps of one frame cannot
  // run into the next frame.
  period_slots_ = std::max<std::uint64_t>(period_slots_, ramps_per_frame_ * period_frames_);

  const std::uint32_t pairs = ramps_per_frame_ / 2;
  const auto sweep = SweepGeometry::create(fps, state.sdl.hfov_deg, state.sdl.hfov_center_deg);
  // Without a sweep every pose sits at the centre, truncated to whole counts.
  const double parked = std::trunc(state.sdl.hfov_center_deg / kDegreesPerCount);
  // Centres the frame's pairs on the sweep; with 1017 sweep steps and 1000 pairs, the first pair
  // sits at step 8.5.
  const double first_step = sweep ? static_cast<double>(sweep->sweep_steps - pairs) / 2.0 : 0.0;
  const auto lut = stelor_dsp::MirrorVelocityLut::build(state);
  const auto terms = stelor_dsp::MirrorDopplerTerms::from_state(state);

  for (std::uint8_t direction = 0; direction < 2; ++direction) {
    auto& poses = poses_[direction];
    poses.resize(pairs);
    for (std::uint32_t pair = 0; pair < pairs; ++pair) {
      double counts = parked;
      if (sweep) {
        counts = sweep_position(*sweep, first_step + pair);
        if (direction == 0) counts = sweep->fov_lo + sweep->fov_hi - counts;
      }
      PairPose& pose = poses[pair];
      pose.encoder = to_encoder(counts);
      pose.azimuth_rad = stelor_dsp::beam_azimuth_rad(pose.encoder, state.calibration);
      pose.mirror_doppler_mps =
          stelor_dsp::mirror_correction_mps(pose.encoder, direction, lut, terms, 1.0f).value_or(0.0f);
    }
  }
  for (std::uint8_t line = 0; line < kLinesPerColumn; ++line) {
    for (std::size_t channel = 0; channel < stelor_interface_contract::kChannelCount; ++channel) {
      // Each channel owns a block of kElevationStepsPerChannel steps and lines move through it two
      // steps at a time, counting down from +15 degrees.
      const auto index = static_cast<std::uint8_t>(2 * line + stelor_dsp::kElevationStepsPerChannel * channel);
      elevations_[line][channel] = kElevationFovRad * 0.5f - index * (kElevationFovRad / stelor_dsp::kElevationSteps);
    }
  }
}

}  // namespace quelto::stelor_sim
