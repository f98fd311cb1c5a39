/*
 * Turns decoded beat-frequency pairs into points. process_peak_pair derives every per-block term
 * itself from the up message and codes each channel. finalize_point instead takes the terms
 * precomputed by BlockGeometry::create, plus a range and Doppler the combiner already formed. Both
 * run the same sequence of checks: bandwidth, range sign, sweep direction, azimuth, configured
 * bounds, reflectance polynomial. A later check only recodes a still-valid point, so the first
 * failure names the drop reason, except that a bad bandwidth overrides any earlier code.
 */
#include "stelor_dsp/point_generation.h"

#include <cmath>
#include <limits>

#include "stelor_dsp/dsp_constants.h"

namespace quelto::stelor_dsp {
namespace {

using quelto_types::CalibrationState;
using quelto_types::SensorState;

// Counts become mirror degrees; beam_azimuth_rad doubles them into beam angle.
constexpr float kEncoderDegreesPerCount = 0.001f;  // of mirror angle
// Reflectance counts as calibrated when any coefficient's magnitude reaches this; otherwise
// reflectance falls back to snr times range squared.
constexpr float kReflectanceCalibratedAbove = 0.001f;
constexpr float kReflectanceGain = 0.8f;

bool positive_finite(float value) { return std::isfinite(value) && value > 0.0f; }

// Index 0 is the top edge at +fov/2, and each index steps down by fov / kElevationSteps.
float elevation_rad(std::uint8_t elevation_idx, const DspParams& params) {
  return params.elevation_fov_rad * 0.5f -
         static_cast<float>(elevation_idx) * (params.elevation_fov_rad / kElevationSteps);
}

// Channels sit kElevationStepsPerChannel indices apart, offset by the block's base of 2 x
// line_index.
std::uint8_t elevation_index(std::uint8_t base, std::size_t channel) {
  return static_cast<std::uint8_t>(base + kElevationStepsPerChannel * channel);
}

// An absent limit never excludes; a NaN value fails both comparisons and so is never outside.
bool outside(float value, const std::optional<float>& low, const std::optional<float>& high) {
  return (low && value < *low) || (high && value > *high);
}

// The configured limits, in order; 1 when the point is within all of them.
std::uint8_t bounds_code(float range, float doppler, float azimuth, float elevation, const Bounds& bounds) {
  if (outside(range, bounds.range_min, bounds.range_max)) return drop::kRangeBounds;
  if (outside(doppler, bounds.doppler_min, bounds.doppler_max)) return drop::kDopplerBounds;
  if (outside(azimuth, bounds.azimuth_min, bounds.azimuth_max)) return drop::kAzimuthBounds;
  if (outside(elevation, bounds.elevation_min, bounds.elevation_max)) return drop::kElevationBounds;
  return drop::kValid;
}

// The range checks of a point still valid: 41 for zero or non-finite, 42 for negative.
std::uint8_t range_code(float range) {
  // NaN is caught here as non-finite, so it is reported as zero range, never as negative.
  if (range == 0.0f || !std::isfinite(range)) return drop::kZeroRange;
  if (range < 0.0f) return drop::kNegativeRange;
  return drop::kValid;
}

bool is_calibrated(const CalibrationState& calibration) {
  for (float coefficient : calibration.reflectance_poly_coeffs) {
    if (std::fabs(coefficient) >= kReflectanceCalibratedAbove) return true;
  }
  return false;
}

// Calibrated reflectance (dB) of a point; with a polynomial that is not
// positive at the point's range, a still-valid point becomes 44.
// `nan_polynomial_drops` tells whether a NaN polynomial counts as not positive.
float reflectance_db(float snr, float range, std::size_t channel, bool calibrated, const CalibrationState& calibration,
                     bool nan_polynomial_drops, std::uint8_t& code) {
  float linear = 0.0f;
  if (calibrated) {
    const auto& c = calibration.reflectance_poly_coeffs;
    // Cubic in range by Horner's rule: c0 + c1 r + c2 r^2 + c3 r^3.
    const float polynomial = ((c[3] * range + c[2]) * range + c[1]) * range + c[0];
    // With drops on, a NaN polynomial is refused because !(NaN > 0) holds; with drops off it
    // passes the <= 0 test, keeps its code, and ends with minus-infinity reflectance.
    const bool refused = nan_polynomial_drops ? !(polynomial > 0.0f) : polynomial <= 0.0f;
    // Only a still-valid point is recoded; reflectance is still computed for every point.
    if (code == drop::kValid && refused) code = drop::kAzimuthOrReflectance;
    // Channel 0 has no scale; the scales array holds one entry per further channel.
    const float scale = channel == 0 ? 1.0f : calibration.reflectance_channel_scales[channel - 1];
    linear = (snr / polynomial) * kReflectanceGain / scale;
  } else {
    linear = snr * range * range;
  }
  // Zero, negative or NaN linear values give minus infinity instead of taking the log.
  return linear > 0.0f ? 10.0f * std::log10(linear) : -std::numeric_limits<float>::infinity();
}

float finite_or_zero(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

float chirp_bandwidth_hz(const DspParams& params, const SensorState& state) {
  return params.bandwidth_override.value_or(state.calibration.chirp_bandwidth_hz);
}

float beam_azimuth_rad(std::int16_t encoder, const CalibrationState& calibration) {
  // Offset-corrected counts in mirror degrees, e.g. 1500 counts above the offset gives v = 1.5.
  const float v =
      static_cast<float>(static_cast<int>(encoder) - calibration.encoder_azimuth_offset) * kEncoderDegreesPerCount;
  const auto& a = calibration.encoder_eccentricity_coeffs;
  // Fifth-order eccentricity polynomial in v by Horner's rule, plus v itself, so zero coefficients
  // leave the mirror angle at v.
  const float mirror_deg = a[0] + (a[1] + (a[2] + (a[3] + (a[4] + a[5] * v) * v) * v) * v) * v + v;
  // The beam turns twice as far as the mirror.
  return 2.0f * mirror_deg * kRadiansPerDegree;
}

BlockGeometry BlockGeometry::create(const PeakPairBlock& block, const DspParams& params, const SensorState& state,
                                    const MirrorVelocityLut& lut, const MirrorDopplerTerms& terms) {
  // Same preference as PeakPairBlock::create; with neither message present the encoder reading is
  // taken as 0.
  const PeaksMessage* first = block.up_message     ? &*block.up_message
                              : block.down_message ? &*block.down_message
                                                   : nullptr;
  const std::int16_t encoder = first != nullptr ? first->encoder_position() : 0;
  BlockGeometry geometry;
  const float azimuth = beam_azimuth_rad(encoder, state.calibration);
  geometry.azimuth_valid = std::isfinite(azimuth);
  geometry.azimuth_rad = finite_or_zero(azimuth);
  // Set only when the table gives a value; otherwise Doppler stays uncorrected.
  if (const auto correction =
          stelor_dsp::mirror_correction_mps(encoder, block.sweep_direction, lut, terms, params.vel_corr_factor)) {
    geometry.has_mirror_correction = true;
    geometry.mirror_correction_mps = *correction;
  }
  // Only directions 0 and 1 are accepted; process_peak_pair applies the same test to the up
  // message.
  geometry.sweep_valid = block.sweep_direction < 2;
  geometry.reflectance_calibrated = is_calibrated(state.calibration);
  return geometry;
}

PointArray process_peak_pair(const PeaksMessage& up, const PeaksMessage& down, const DspParams& params,
                             const SensorState& state, const MirrorVelocityLut& lut, const MirrorDopplerTerms& terms) {
  // Decodes both messages with the params' gate, then takes the block path.
  return process_peak_pair(PeakPairBlock::create(up, down, state.peaks_per_frame, params.snr_gate), params, state, lut,
                           terms);
}

PointArray process_peak_pair(const PeakPairBlock& block, const DspParams& params, const SensorState& state,
                             const MirrorVelocityLut& lut, const MirrorDopplerTerms& terms) {
  // Both messages must be present, since they are dereferenced directly. Encoder, line, sweep and
  // ramp counter all come from the up message.
  const PeaksMessage& up = *block.up_message;
  const PeaksMessage& down = *block.down_message;
  // Computed once; a pair-level mismatch becomes every channel's starting code.
  const std::uint8_t pair = pair_code(up, down);
  const float bandwidth = chirp_bandwidth_hz(params, state);
  const std::int16_t encoder = up.encoder_position();
  const float raw_azimuth = beam_azimuth_rad(encoder, state.calibration);
  const bool azimuth_valid = std::isfinite(raw_azimuth);
  const float azimuth = finite_or_zero(raw_azimuth);
  // Every odd sweep direction mirrors the column order on this path.
  const std::uint16_t azimuth_idx =
      azimuth_index(up.ramp_counter(), up.sweep_direction() % 2 == 1, state.peaks_per_frame);
  const auto elevation_base = static_cast<std::uint8_t>(2 * up.line_index());
  const auto correction = mirror_correction_mps(encoder, up.sweep_direction(), lut, terms, params.vel_corr_factor);
  const bool calibrated = is_calibrated(state.calibration);

  PointArray points{};
  for (std::size_t channel = 0; channel < kChannelCount; ++channel) {
    const ProcessedPeak& peak_up = block.up_peaks[channel];
    const ProcessedPeak& peak_down = block.down_peaks[channel];
    const float f_up = peak_up.beat_hz;
    const float f_down = peak_down.beat_hz;

    std::uint8_t code = pair;
    // Equal frequencies mean zero range and a down frequency not below the up one means negative
    // range. A NaN frequency fails !(f_down < f_up) and so reads as negative.
    if (code == drop::kValid) {
      if (f_up == f_down) {
        code = drop::kZeroRange;
      } else if (!(f_down < f_up)) {
        code = drop::kNegativeRange;
      } else {
        // The up peak's drop reason takes precedence over the down peak's.
        code = peak_up.drop_reason != drop::kValid ? peak_up.drop_reason : peak_down.drop_reason;
      }
    }
    // A bad bandwidth overrides any earlier code, including a pair mismatch.
    if (!positive_finite(bandwidth)) code = drop::kBandwidth;

    // Half the up-down difference scaled by c*T/(2B), less the datum offset; dropped points get a
    // range too.
    float range =
        ((f_up - f_down) * kSpeedOfLightTimesRampM / (2.0f * bandwidth)) * 0.5f - state.calibration.datum_delta_x_m;
    if (code == drop::kValid) {
      // The datum subtraction can push a positive raw range to zero or below, so its sign is
      // checked after it.
      if (range == 0.0f || !std::isfinite(range)) {
        code = drop::kZeroRange;
      } else if (range < 0.0f) {
        code = drop::kNegativeRange;
      }
    }
    // Non-finite ranges are stored as 0.
    range = finite_or_zero(range);
    if (code == drop::kValid && up.sweep_direction() >= 2) code = drop::kInvalidSweep;
    if (code == drop::kValid && !azimuth_valid) code = drop::kAzimuthOrReflectance;

    // Half-wavelength times the mean beat frequency, less the mirror's contribution when the table
    // defines one.
    float doppler = (f_up + f_down) * kHalfWavelengthM * 0.5f;
    if (correction) doppler -= *correction;

    InternalPoint& point = points[channel];
    point.elevation_idx = elevation_index(elevation_base, channel);
    point.elevation_rad = elevation_rad(point.elevation_idx, params);
    // Bounds see the datum-corrected range and the mirror-corrected Doppler.
    if (code == drop::kValid) code = bounds_code(range, doppler, azimuth, point.elevation_rad, params.bounds);
    // SNR sums amplitude and noise over both ramps before dividing.
    point.snr = (peak_up.amplitude + peak_down.amplitude) / (peak_up.noise + peak_down.noise);
    // Passing true makes a NaN polynomial drop the point on this path; finalize_point passes
    // false.
    point.calibrated_reflectance = reflectance_db(point.snr, range, channel, calibrated, state.calibration, true, code);
    point.range_m = range;
    point.doppler_mps = doppler;
    point.azimuth_rad = azimuth;
    point.azimuth_idx = azimuth_idx;
    point.drop_reason = code;
    point.combine_method = combine::kLiteralTwin;
  }
  return points;
}

InternalPoint finalize_point(std::uint8_t channel, std::uint16_t azimuth_idx, std::uint8_t elevation_base,
                             const BlockGeometry& geometry, std::uint8_t combine_method, float amplitude_up,
                             float noise_up, float amplitude_down, float noise_down, float range_m, float doppler_mps,
                             std::uint8_t drop_reason, const DspParams& params, const SensorState& state) {
  // The combiner's provisional code is kept unless bandwidth fails; a still-valid point's range is
  // checked both before and after the datum subtraction.
  std::uint8_t code = drop_reason;
  if (!positive_finite(chirp_bandwidth_hz(params, state))) {
    code = drop::kBandwidth;
  } else if (code == drop::kValid) {
    code = range_code(range_m);
  }
  float range = range_m - state.calibration.datum_delta_x_m;
  if (code == drop::kValid) code = range_code(range);
  range = finite_or_zero(range);
  // From here on the order of checks matches process_peak_pair.
  if (code == drop::kValid && !geometry.sweep_valid) code = drop::kInvalidSweep;
  if (code == drop::kValid && !geometry.azimuth_valid) code = drop::kAzimuthOrReflectance;

  float doppler = doppler_mps;
  if (geometry.has_mirror_correction) doppler -= geometry.mirror_correction_mps;

  InternalPoint point;
  point.elevation_idx = elevation_index(elevation_base, channel);
  point.elevation_rad = elevation_rad(point.elevation_idx, params);
  point.azimuth_rad = geometry.azimuth_rad;
  if (code == drop::kValid) code = bounds_code(range, doppler, point.azimuth_rad, point.elevation_rad, params.bounds);
  const float noise = noise_up + noise_down;
  // Zero or negative total noise gives SNR 0, which makes the reflectance minus infinity.
  point.snr = noise > 0.0f ? (amplitude_up + amplitude_down) / noise : 0.0f;
  point.calibrated_reflectance =
      reflectance_db(point.snr, range, channel, geometry.reflectance_calibrated, state.calibration, false, code);
  point.range_m = range;
  point.doppler_mps = doppler;
  point.azimuth_idx = azimuth_idx;
  point.drop_reason = code;
  point.combine_method = combine_method;
  return point;
}

}  // namespace quelto::stelor_dsp
