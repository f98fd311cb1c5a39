/*
 * Tests point generation. process_peak_pair decodes an up and a down ramp into one InternalPoint
 * per channel with range, Doppler, SNR, angles, reflectance and a drop code. The fixture keeps a
 * SensorState, DspParams, a mirror velocity LUT and Doppler terms. Tests change these before
 * calling pair, which runs the whole path, or finish, which calls finalize_point directly with
 * fixed geometry. Other tests cover beam_azimuth_rad's encoder model and mirror_correction_mps,
 * whose result is subtracted from the measured Doppler.
 */
#include "stelor_dsp/point_generation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "stelor_dsp/dsp_constants.h"

namespace quelto::stelor_dsp {
namespace {

using stelor_interface_contract::PeakEntry;
using stelor_interface_contract::PeaksMessage;

// The width of one FFT bin, 2.5e8 / 4096 Hz.
constexpr double kBinHz = 61035.15625;

// Noise code 7680 with centre magnitude 100000 and half-height sides gives a symmetric peak with
// SNR 10000.
PeakEntry peak_at(std::uint16_t bin) { return {7680, bin, 50000, 100000, 50000}; }

// Frequency of a centred peak in `bin`, in double precision.
double frequency(std::uint16_t bin) { return bin * kBinHz - (bin >= 2048 ? 2.5e8 : 0.0); }

// Every channel gets the same peak, so any channel's point can stand for all.
PeaksMessage ramp(std::uint16_t counter, std::uint8_t direction, std::uint16_t bin, std::uint8_t line = 0,
                  std::uint8_t sweep = 0) {
  PeaksMessage peaks;
  peaks.set_ramp_counter(counter);
  peaks.set_chirp_direction(direction);
  peaks.set_line_index(line);
  peaks.set_sweep_direction(sweep);
  for (std::size_t channel = 0; channel < kChannelCount; ++channel) peaks.set_peak(channel, peak_at(bin));
  return peaks;
}

class PointGenerationTest : public ::testing::Test {
 protected:
  PointGenerationTest() {
    // Raw state starts zeroed. A nonzero chirp bandwidth is then needed, because a zero bandwidth
    // drops every point. peaks_per_frame 5792 gives 5792 / 32 = 181 azimuth columns.
    state_ = quelto_types::SensorState::from_raw(quelto_types::SensorStateRawV1{});
    state_.calibration.chirp_bandwidth_hz = 1e9f;
    state_.peaks_per_frame = 5792;
  }
  PointArray pair(const PeaksMessage& up, const PeaksMessage& down) {
    return process_peak_pair(up, down, params_, state_, lut_, terms_);
  }
  InternalPoint finish(float range, float doppler, std::uint8_t base = 0, std::uint8_t code = 1) {
    // Geometry is marked valid and calibrated, so only the range, Doppler and code passed in, plus
    // the fixture's state, decide the result.
    BlockGeometry geometry;
    geometry.sweep_valid = true;
    geometry.azimuth_valid = true;
    geometry.reflectance_calibrated = true;
    return finalize_point(0, 3, base, geometry, 11, 100.0f, 1.0f, 100.0f, 1.0f, range, doppler, code, params_, state_);
  }

  quelto_types::SensorState state_;
  DspParams params_;
  MirrorVelocityLut lut_;
  MirrorDopplerTerms terms_;
};

TEST_F(PointGenerationTest, RangeAndDopplerFromTheTwoBeatFrequencies) {
  // f_up = 110 x 61035.15625 = 6713867.1875 Hz. Bin 3996 wraps to 3996 x 61035.15625 - 2.5e8 =
  // -6103515.625 Hz.
  const auto points = pair(ramp(0, 0, 110), ramp(1, 1, 3996));
  const double f_up = frequency(110);
  const double f_down = frequency(3996);
  for (const auto& point : points) {
    EXPECT_EQ(point.drop_reason, 1);
    EXPECT_EQ(point.combine_method, combine::kLiteralTwin);
    // The difference of 12817382.8 Hz gives about 15.74 m. The sum of 610351.6 Hz gives about
    // 0.237 m/s.
    EXPECT_NEAR(point.range_m, (f_up - f_down) * 4911.7993 / 2e9 * 0.5, 1e-4);
    EXPECT_NEAR(point.doppler_mps, (f_up + f_down) * 7.75e-7 * 0.5, 1e-5);
    // SNR is 100000 / 10 from the peak and the noise code.
    EXPECT_NEAR(point.snr, 10000.0, 1.0);
  }
  // Reflectance with the default polynomial (r squared): snr / r^2 x 0.8, in dB.
  const double range = points[0].range_m;
  EXPECT_NEAR(points[0].calibrated_reflectance, 10.0 * std::log10(points[0].snr / (range * range) * 0.8), 1e-3);
}

TEST_F(PointGenerationTest, FrequencyOrderAndPairConsistencyCodes) {
  // Swapping the bins makes f_up - f_down negative. Equal bins make it zero. Swapped chirp
  // directions, a ramp gap of 2 and differing lines each give the matching pair code.
  EXPECT_EQ(pair(ramp(0, 0, 3996), ramp(1, 1, 100))[0].drop_reason, drop::kNegativeRange);
  EXPECT_EQ(pair(ramp(0, 0, 100), ramp(1, 1, 100))[0].drop_reason, drop::kZeroRange);
  EXPECT_EQ(pair(ramp(0, 1, 100), ramp(1, 0, 3996))[0].drop_reason, drop::kChirpDirections);
  EXPECT_EQ(pair(ramp(0, 0, 100), ramp(2, 1, 3996))[0].drop_reason, drop::kRampCounters);
  EXPECT_EQ(pair(ramp(0, 0, 100, 1), ramp(1, 1, 3996, 2))[0].drop_reason, drop::kLineIndex);

  auto bad_peak = ramp(0, 0, 100);
  // Only channel 2 gets a bin too low, so its code stays per channel while channel 3 is still
  // accepted.
  bad_peak.set_peak(2, {7680, 1, 5, 10, 5});
  const auto points = pair(bad_peak, ramp(1, 1, 3996));
  EXPECT_EQ(points[2].drop_reason, drop::kBinTooLow);
  EXPECT_EQ(points[3].drop_reason, 1);
}

TEST_F(PointGenerationTest, BadBandwidthOverridesEveryCode) {
  // Zero bandwidth outranks the chirp-direction failure these swapped ramps would otherwise give.
  state_.calibration.chirp_bandwidth_hz = 0.0f;
  for (const auto& point : pair(ramp(0, 1, 100), ramp(1, 0, 3996))) EXPECT_EQ(point.drop_reason, drop::kBandwidth);
  state_.calibration.chirp_bandwidth_hz = 1e9f;
  // A NaN override in the parameters is refused in the same way, both through the whole path and
  // directly in finalize_point.
  params_.bandwidth_override = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(pair(ramp(0, 0, 100), ramp(1, 1, 3996))[0].drop_reason, drop::kBandwidth);
  EXPECT_EQ(finish(5.0f, 0.0f).drop_reason, drop::kBandwidth);
}

TEST_F(PointGenerationTest, InvalidSweepOnlyTouchesValidPoints) {
  // Sweep direction 2 marks accepted points kInvalidSweep, while channel 5's earlier kNoNoise code
  // is kept.
  auto up = ramp(0, 0, 100, 0, 2);
  up.set_peak(5, {0, 100, 1, 1, 1});
  const auto points = pair(up, ramp(1, 1, 3996, 0, 2));
  EXPECT_EQ(points[0].drop_reason, drop::kInvalidSweep);
  EXPECT_EQ(points[5].drop_reason, drop::kNoNoise);
}

TEST_F(PointGenerationTest, ChannelsInterleaveElevationLines) {
  const auto points = pair(ramp(0, 0, 100, 3), ramp(1, 1, 3996, 3));
  EXPECT_EQ(points[0].elevation_idx, 6);
  EXPECT_EQ(points[7].elevation_idx, 6 + 7 * 32);
  constexpr float kDeg = 0.017453292f;
  // Base 0 maps to +15 degrees, 127 to 0 and 254 to -15 degrees.
  EXPECT_FLOAT_EQ(finish(5.0f, 0.0f, 0).elevation_rad, 15.0f * kDeg);
  EXPECT_NEAR(finish(5.0f, 0.0f, 127).elevation_rad, 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(finish(5.0f, 0.0f, 254).elevation_rad, -15.0f * kDeg);
}

TEST_F(PointGenerationTest, OddSweepDirectionsMirrorColumnsOnTheLiteralPath) {
  // Sweep directions 1 and 3 both mirror ramp 0 to the last of the 181 columns, index 180, while
  // sweep 0 leaves it at 0.
  EXPECT_EQ(pair(ramp(0, 0, 100, 0, 1), ramp(1, 1, 3996, 0, 1))[0].azimuth_idx, 5792 / 32 - 1);
  EXPECT_EQ(pair(ramp(0, 0, 100, 0, 3), ramp(1, 1, 3996, 0, 3))[0].azimuth_idx, 5792 / 32 - 1);
  EXPECT_EQ(pair(ramp(0, 0, 100, 0, 0), ramp(1, 1, 3996, 0, 0))[0].azimuth_idx, 0);
}

TEST_F(PointGenerationTest, AzimuthFromTheEncoderThroughTheEccentricityModel) {
  quelto_types::CalibrationState calibration;
  // With default calibration, encoder count 1000 gives a 1 degree mirror angle, and the beam
  // azimuth is twice that.
  EXPECT_FLOAT_EQ(beam_azimuth_rad(1000, calibration), 2.0f * 1.0f * 0.017453292f);
  calibration.encoder_azimuth_offset = 500;
  calibration.encoder_eccentricity_coeffs = {0.25f, 0.5f, 0, 0, 0, 0};
  // v = 0.5 deg; mirror angle = 0.25 + 0.5 * 0.5 + 0.5 = 1.0 deg.
  EXPECT_FLOAT_EQ(beam_azimuth_rad(1000, calibration), 2.0f * 1.0f * 0.017453292f);
  // An infinite coefficient makes the azimuth non-finite. Such a point is dropped with
  // kAzimuthOrReflectance and its azimuth reported as 0.
  calibration.encoder_eccentricity_coeffs[5] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(std::isfinite(beam_azimuth_rad(1000, calibration)));
  state_.calibration = calibration;
  // Copying the calibration in replaced the bandwidth, so it is set again.
  state_.calibration.chirp_bandwidth_hz = 1e9f;
  const auto points = pair(ramp(0, 0, 100), ramp(1, 1, 3996));
  EXPECT_EQ(points[0].drop_reason, drop::kAzimuthOrReflectance);
  EXPECT_EQ(points[0].azimuth_rad, 0.0f);
}

TEST_F(PointGenerationTest, BoundsAreInclusiveAndAppliedInOrder) {
  // range_max is inclusive: 50 passes and 50.01 is dropped.
  params_.bounds.range_max = 50.0f;
  EXPECT_EQ(finish(50.0f, 0.0f).drop_reason, 1);
  EXPECT_EQ(finish(50.01f, 0.0f).drop_reason, drop::kRangeBounds);
  params_.bounds.doppler_min = -1.0f;
  // Range 60 with a bad Doppler reports the range code, so range is checked before Doppler.
  EXPECT_EQ(finish(60.0f, -2.0f).drop_reason, drop::kRangeBounds);
  EXPECT_EQ(finish(10.0f, -2.0f).drop_reason, drop::kDopplerBounds);
  // Base 0 is +15 degrees, about 0.262 rad, above the 0.1 rad maximum. Base 254 is below it.
  params_.bounds.elevation_max = 0.1f;
  EXPECT_EQ(finish(10.0f, 0.0f, 0).drop_reason, drop::kElevationBounds);
  EXPECT_EQ(finish(10.0f, 0.0f, 254).drop_reason, 1);
}

TEST_F(PointGenerationTest, FinalizeChecksRangeBeforeAndAfterTheDatum) {
  EXPECT_EQ(finish(0.0f, 0.0f).drop_reason, drop::kZeroRange);
  EXPECT_EQ(finish(-1.0f, 0.0f).drop_reason, drop::kNegativeRange);
  // The datum offset is subtracted after the first range check, so 0.4 m becomes -0.1 m. The point
  // is then dropped as negative, with the shifted range kept.
  state_.calibration.datum_delta_x_m = 0.5f;
  const auto close = finish(0.4f, 0.0f);
  EXPECT_EQ(close.drop_reason, drop::kNegativeRange);
  EXPECT_FLOAT_EQ(close.range_m, -0.1f);
  // A non-finite range is reported as 0.
  EXPECT_EQ(finish(std::numeric_limits<float>::infinity(), 0.0f).range_m, 0.0f);
  // A provisional code stands and no SNR without noise.
  EXPECT_EQ(finish(5.0f, 0.0f, 0, 31).drop_reason, 31);
  BlockGeometry geometry;
  geometry.sweep_valid = geometry.azimuth_valid = true;
  // Zero noise arguments yield an SNR of 0 rather than a division by zero.
  EXPECT_EQ(finalize_point(0, 0, 0, geometry, 0, 1, 0, 1, 0, 5.0f, 0.0f, 1, params_, state_).snr, 0.0f);
}

TEST_F(PointGenerationTest, ReflectancePolynomialRefusals) {
  // A negative constant coefficient is refused both through the whole path and in finalize_point
  // alone.
  state_.calibration.reflectance_poly_coeffs = {-1.0f, 0, 0, 0};
  EXPECT_EQ(pair(ramp(0, 0, 100), ramp(1, 1, 3996))[0].drop_reason, drop::kAzimuthOrReflectance);
  EXPECT_EQ(finish(5.0f, 0.0f).drop_reason, drop::kAzimuthOrReflectance);
  // NaN: refused on the literal path only.
  state_.calibration.reflectance_poly_coeffs = {std::numeric_limits<float>::quiet_NaN(), 0, 1, 0};
  EXPECT_EQ(pair(ramp(0, 0, 100), ramp(1, 1, 3996))[0].drop_reason, drop::kAzimuthOrReflectance);
  EXPECT_EQ(finish(5.0f, 0.0f).drop_reason, 1);
  // Uncalibrated: snr x r^2.
  state_.calibration.reflectance_poly_coeffs = {0, 0, 0, 0};
  const auto points = pair(ramp(0, 0, 110), ramp(1, 1, 3996));
  EXPECT_NEAR(points[1].calibrated_reflectance,
              10.0 * std::log10(points[1].snr * points[1].range_m * points[1].range_m), 1e-3);
  // Channel scales divide the linear reflectance of channels 1..7.
  state_.calibration.reflectance_poly_coeffs = {0, 0, 1, 0};
  state_.calibration.reflectance_channel_scales[0] = 10.0f;
  const auto scaled = pair(ramp(0, 0, 110), ramp(1, 1, 3996));
  // A 10 dB gap is a factor of 10 in linear reflectance, the scale given to channel 0.
  EXPECT_NEAR(scaled[0].calibrated_reflectance - scaled[1].calibrated_reflectance, 10.0f, 1e-3f);
}

TEST_F(PointGenerationTest, MirrorMotionDopplerIsRemoved) {
  // Doppler is measured first with the fixture's LUT, before a frame rate and field of view make
  // the built LUT active.
  const float measured = pair(ramp(0, 0, 100, 0, 1), ramp(1, 1, 3996, 0, 1))[0].doppler_mps;
  state_.sdl.frame_rate_fps = 10.0f;
  state_.sdl.hfov_deg = 45.0f;
  lut_ = MirrorVelocityLut::build(state_);
  ASSERT_FALSE(lut_.disabled);
  const auto corrected = pair(ramp(0, 0, 100, 0, 1), ramp(1, 1, 3996, 0, 1));
  // Column 0 with sweep 1 and factor 1, as used for the ramps above, so subtracting this value
  // must reproduce the corrected Doppler.
  const auto correction = mirror_correction_mps(0, 1, lut_, terms_, 1.0f);
  ASSERT_TRUE(correction.has_value());
  EXPECT_GT(std::fabs(*correction), 0.01f);
  EXPECT_FLOAT_EQ(corrected[0].doppler_mps, measured - *correction);
  // The other sweep direction negates the velocity part.
  const auto reverse = mirror_correction_mps(0, 0, lut_, terms_, 1.0f);
  EXPECT_FLOAT_EQ(*reverse - terms_.bias, -(*correction - terms_.bias));
  // A zero correction factor gives back the uncorrected Doppler exactly.
  params_.vel_corr_factor = 0.0f;
  EXPECT_EQ(pair(ramp(0, 0, 100, 0, 1), ramp(1, 1, 3996, 0, 1))[0].doppler_mps, measured);
  // A NaN factor yields no correction at all.
  EXPECT_FALSE(mirror_correction_mps(0, 1, lut_, terms_, std::numeric_limits<float>::quiet_NaN()).has_value());
}

}  // namespace
}  // namespace quelto::stelor_dsp
