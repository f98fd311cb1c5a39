#pragma once
// Point generation: ranges and Doppler velocities from the beat frequencies
// of a ramp pair, beam angles from the mirror encoder and the channel,
// mirror Doppler removal, validity and bounds checks, SNR and reflectance.
// process_peak_pair makes the eight points of a literal twin pair;
// BlockGeometry and finalize_point serve the combiner, which chooses its own
// beat-frequency pairs. Pure functions; nothing allocates.

#include <array>
#include <cstdint>

#include "quelto_types/point_data.h"
#include "quelto_types/sensor_state.h"
#include "stelor_dsp/dsp_config.h"
#include "stelor_dsp/mirror_velocity_lut.h"
#include "stelor_dsp/peak_pair_block.h"

namespace quelto::stelor_dsp {

using quelto_types::InternalPoint;
using PointArray = std::array<InternalPoint, kChannelCount>;

// What the eight points of one block share.
struct BlockGeometry {
  bool has_mirror_correction = false;
  float mirror_correction_mps = 0;
  float azimuth_rad = 0;       // 0 when not finite
  bool sweep_valid = false;    // sweep_direction < 2
  bool azimuth_valid = false;  // the computed azimuth was finite
  bool reflectance_calibrated = false;

  static BlockGeometry create(const PeakPairBlock& block, const DspParams& params,
                              const quelto_types::SensorState& state, const MirrorVelocityLut& lut,
                              const MirrorDopplerTerms& terms);
};

// The chirp bandwidth in use: the override, else the sensor's measurement.
float chirp_bandwidth_hz(const DspParams& params, const quelto_types::SensorState& state);

// Beam azimuth of a mirror encoder reading through the calibration model;
// may be non-finite.
float beam_azimuth_rad(std::int16_t encoder, const quelto_types::CalibrationState& calibration);

// The eight points of a literal twin pair (combine method 10).
PointArray process_peak_pair(const PeaksMessage& up, const PeaksMessage& down, const DspParams& params,
                             const quelto_types::SensorState& state, const MirrorVelocityLut& lut,
                             const MirrorDopplerTerms& terms);
// The same from a block with both messages, reusing its decoded peaks (the
// gate that decoded them is the params' gate).
PointArray process_peak_pair(const PeakPairBlock& block, const DspParams& params,
                             const quelto_types::SensorState& state, const MirrorVelocityLut& lut,
                             const MirrorDopplerTerms& terms);

// One point from a range before the datum correction and a Doppler before the
// mirror correction, with a provisional drop reason.
InternalPoint finalize_point(std::uint8_t channel, std::uint16_t azimuth_idx, std::uint8_t elevation_base,
                             const BlockGeometry& geometry, std::uint8_t combine_method, float amplitude_up,
                             float noise_up, float amplitude_down, float noise_down, float range_m, float doppler_mps,
                             std::uint8_t drop_reason, const DspParams& params, const quelto_types::SensorState& state);

}  // namespace quelto::stelor_dsp
