#pragma once
// ScanPattern: where the beams of one frame point for a running
// configuration. A frame holds peaks_per_frame ramps (pairs of an up- and a
// down-ramp, 16 pairs per azimuth column, one elevation line each) inside a
// frame period of twice the sweep's ramp pairs; the rest of the period is the
// mirror's reversal, without ramps. The frame's pairs are centred on the
// sweep, so its first and last columns lie in the turnarounds. Direction 1
// sweeps towards larger encoder readings, 0 back; a static line parks the
// mirror at the centre. The mirror's Doppler is the one the host removes.

#include <array>
#include <cstdint>
#include <vector>

#include "quelto_types/sensor_state.h"
#include "stelor_interface_contract/peaks_message.h"

namespace quelto::stelor_sim {

inline constexpr std::size_t kLinesPerColumn = 16;

// One ramp pair's beam geometry, shared by its eight channels.
struct PairPose {
  std::int16_t encoder = 0;
  float azimuth_rad = 0;
  float mirror_doppler_mps = 0;  // added to the measured Doppler
};

class ScanPattern {
 public:
  // From the sensor's own state (settings and calibration).
  explicit ScanPattern(const quelto_types::SensorState& state);

  std::uint32_t ramps_per_frame() const { return ramps_per_frame_; }
  // Ramp slots (one per 1/61000 s) from a frame's start to the start of the
  // frame `frames` later. A static line runs at the firmware's 900 frames/s,
  // a fractional number of slots per frame.
  std::uint64_t frame_start_slot(std::uint64_t frames) const { return frames * period_slots_ / period_frames_; }
  // Precondition: pair < ramps_per_frame / 2, sweep_direction < 2.
  const PairPose& pose(std::uint32_t pair, std::uint8_t sweep_direction) const { return poses_[sweep_direction][pair]; }
  // Elevation of a channel on a line, with the host's default 30 degree field.
  float elevation_rad(std::uint8_t line, std::size_t channel) const { return elevations_[line][channel]; }

 private:
  std::uint32_t ramps_per_frame_ = 0;
  // A frame period as a ratio: period_slots_ slots per period_frames_ frames.
  std::uint64_t period_slots_ = 0;
  std::uint64_t period_frames_ = 1;
  std::array<std::vector<PairPose>, 2> poses_;
  std::array<std::array<float, stelor_interface_contract::kChannelCount>, kLinesPerColumn> elevations_{};
};

}  // namespace quelto::stelor_sim
