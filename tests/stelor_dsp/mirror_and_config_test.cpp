/*
 * Tests how mirror-velocity LUTs are built and queried, how mirror Doppler terms come from sensor
 * state, and how DSP and peak-combine configs are checked and loaded from JSON.
 * `build_from_params` returns either a LUT or an error. `build` turns that error into a Warn log
 * and a disabled LUT. A `LogCapture` records the log lines written while it is alive, so each test
 * can assert exactly what was logged. Each `validate` call returns only the first failing check,
 * so the tests fix one field at a time to reach the next check.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "json_config/strict_json.h"
#include "logging_utils/log_capture.h"
#include "stelor_dsp/dsp_config.h"
#include "stelor_dsp/mirror_velocity_lut.h"

namespace quelto::stelor_dsp {
namespace {

using logging_utils::Level;
using logging_utils::LogCapture;

// Sets only frame rate, horizontal FOV and FOV centre on a default `SensorState`; every other
// field keeps its default value.
quelto_types::SensorState scanning(float fps, float hfov, float center = 0.0f) {
  quelto_types::SensorState state;
  state.sdl.frame_rate_fps = fps;
  state.sdl.hfov_deg = hfov;
  state.sdl.hfov_center_deg = center;
  return state;
}

// With hfov 0, `build_from_params` fails (see the 10 fps case below), but `build` returns a
// disabled LUT without logging anything, so a static line is not treated as a failure.
TEST(MirrorVelocityLut, StaticLineIsDisabledSilently) {
  LogCapture capture;
  EXPECT_TRUE(MirrorVelocityLut::build(scanning(900.0f, 0.0f)).disabled);
  EXPECT_TRUE(capture.records().empty());
}

TEST(MirrorVelocityLut, ConfigurationsThatCannotBeModelledWarnAndDisable) {
  struct Case {
    float fps, hfov, center;
    const char* error;
  };
  // Each expected string pins both the error text and which check fires first. For example, centre
  // 40 with hfov 45 gives edges 40 ± 22.5 = [17.5, 62.5], and 62.5 is past the ±60 limit. At 100
  // fps the linear-step check fails, while at 101 fps the turnaround check fails first.
  const Case cases[] = {
      {100.0f, 45.0f, 0.0f, "linear_steps (0) must be ≥ 2 — fps too high or turnaround too long"},
      {101.0f, 45.0f, 0.0f, "turnaround_steps exceeds sweep_steps — fps too high for configured turnaround time"},
      {10.0f, 0.0f, 0.0f, "hfov_deg must be positive, got 0"},
      {10.0f, 45.0f, 40.0f,
       "FOV out of physical mirror range: [17.50, 62.50] deg optical (center=40.00, hfov=45.00) — both edges must be "
       "within ±60 deg"},
      {0.0f, 45.0f, 0.0f, "fps must be positive, got 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MirrorVelocityLut::build_from_params(c.fps, c.hfov, c.center).error().to_string(), c.error);
    // The capture is created inside the loop, so each case counts only its own warning and must
    // produce exactly one.
    LogCapture capture;
    EXPECT_TRUE(MirrorVelocityLut::build(scanning(c.fps, c.hfov, c.center)).disabled);
    EXPECT_EQ(capture.count(Level::Warn, std::string("MirrorVelocityLut::build failed, using a zero-velocity LUT (no "
                                                     "mirror-motion Doppler correction): ") +
                                             c.error),
              1u)
        << c.error;
  }
  // No sensor state holds a NaN; a caller's parameters can.
  const auto nan_centre = MirrorVelocityLut::build_from_params(10.0f, 45.0f, std::nanf(""));
  // A NaN centre is rejected by the range check, and its edges print as nan rather than as
  // numbers.
  ASSERT_FALSE(nan_centre.has_value());
  EXPECT_EQ(nan_centre.error().to_string(),
            "FOV out of physical mirror range: [nan, nan] deg optical (center=nan, hfov=45.00) — both edges must be "
            "within ±60 deg");
}

TEST(MirrorVelocityLut, TurnaroundProfileDeceleratesToRest) {
  const auto lut = MirrorVelocityLut::build_from_params(10.0f, 45.0f, 5.0f);
  ASSERT_TRUE(lut.has_value()) << lut.error().to_string();
  // A half-width of 22.5 deg is 22.5 / 0.002 = 11250 counts. The 5 deg centre is 2500 counts.
  const std::int32_t half = (lut->fov_hi - lut->fov_lo) / 2;
  EXPECT_NEAR(half, 11250, 1);               // 22.5 deg of 0.002 deg counts
  EXPECT_NEAR(lut->fov_lo + half, 2500, 1);  // centred at 5 deg
  // The 22500-count span is divided over 3050 − 305 − 1 = 2744 steps, giving about 8.1997 counts
  // per step. The in-FOV velocity is then about 8.1997 × 0.002 × 30500 ≈ 500.18.
  const double counts_per_step = 2.0 * half / (3050 - 305 - 1);
  EXPECT_NEAR(lut->in_fov_velocity, counts_per_step * 0.002 * 30500, 1e-3);
  // The expected length is ceil(83.226… × 8.1997) + 1 = ceil(682.43) + 1 = 684 entries.
  EXPECT_EQ(lut->turnaround_profile.size(),
            static_cast<std::size_t>(std::ceil(83.22627737226277 * counts_per_step)) + 1);
  EXPECT_EQ(lut->turnaround_profile.front(), lut->in_fov_velocity);
  // The profile must never increase. The 1e-3 slack absorbs float rounding between neighbouring
  // entries.
  for (std::size_t k = 1; k < lut->turnaround_profile.size(); ++k) {
    ASSERT_LE(lut->turnaround_profile[k], lut->turnaround_profile[k - 1] + 1e-3f) << k;
  }
  // The profile ends near rest, but its midpoint is still moving, so it does not drop to zero
  // early.
  EXPECT_NEAR(lut->turnaround_profile.back(), 0.0f, 0.5f);
  EXPECT_GT(lut->turnaround_profile[lut->turnaround_profile.size() / 2], 0.0f);
}

// Inside the FOV, direction 1 gives +v and direction 0 gives −v. Past `fov_hi`, the profile is
// indexed by the distance beyond the edge. Below `fov_lo`, with direction 2, the profile value is
// negated.
TEST(MirrorVelocityLut, LookupsBySideAndDirection) {
  const auto lut = *MirrorVelocityLut::build_from_params(10.0f, 45.0f, 0.0f);
  EXPECT_EQ(lut.beam_velocity(0, 1), lut.in_fov_velocity);
  EXPECT_EQ(lut.beam_velocity(0, 0), -lut.in_fov_velocity);
  EXPECT_EQ(lut.beam_velocity(lut.fov_hi + 10, 1), lut.turnaround_profile[10]);
  EXPECT_EQ(lut.beam_velocity(lut.fov_lo - 10, 2), -lut.turnaround_profile[10]);
  // An offset equal to the profile size is one step past its last entry, so the lookup returns
  // nothing.
  const auto beyond = static_cast<std::int32_t>(lut.turnaround_profile.size());
  EXPECT_FALSE(lut.beam_velocity(lut.fov_hi + beyond, 1).has_value());
  EXPECT_FALSE(lut.beam_velocity(lut.fov_lo - beyond, 1).has_value());
  // A default-constructed LUT answers no lookups, even at position 0.
  EXPECT_FALSE(MirrorVelocityLut{}.beam_velocity(0, 1).has_value());
  // Beyond the profile the measured Doppler is left alone.
  EXPECT_FALSE(mirror_correction_mps(static_cast<std::int16_t>(lut.fov_hi + beyond), 1, lut, {}, 1.0f).has_value());
}

// With no offset reported, the lever is a fixed nominal value. Once an offset is reported, the
// lever is a different base value minus that offset, so the nominal lever is not used in the sum.
TEST(MirrorDopplerTerms, NominalOffsetWhenTheSensorReportsNone) {
  quelto_types::SensorState state;
  EXPECT_FLOAT_EQ(MirrorDopplerTerms::from_state(state).lever, -0.014884419f);
  state.calibration.doppler_calibration_mirror_offset = 0.002f;
  state.calibration.doppler_calibration_mirror_bias = 0.01f;
  const auto terms = MirrorDopplerTerms::from_state(state);
  EXPECT_FLOAT_EQ(terms.lever, -0.011384419f - 0.002f);
  EXPECT_FLOAT_EQ(terms.bias, 0.01f);
}

// The checks run in this order: bandwidth must be in [0.5, 10] GHz, and NaN is reported as "NaN";
// elevation must be in the open range (0, 180); then the nested peak-combine check runs. That last
// check fails here because the default max of 13 is below the new min of 14.
TEST(DspConfig, ValidationInOrder) {
  DspConfig config;
  EXPECT_TRUE(config.validate().has_value());
  config.bandwidth_hz = 4e8f;
  EXPECT_EQ(config.validate().error().to_string(),
            "Invalid bandwidth 400000000 Hz. Must be in range [0.5 GHz, 10 GHz]");
  config.bandwidth_hz = std::nanf("");
  EXPECT_EQ(config.validate().error().to_string(), "Invalid bandwidth NaN Hz. Must be in range [0.5 GHz, 10 GHz]");
  config.bandwidth_hz = 1e9f;
  config.elevation_fov_deg = 180.0f;
  EXPECT_EQ(config.validate().error().to_string(), "Invalid elevation_fov_deg 180. Must be in range (0, 180)");
  config.elevation_fov_deg = 30.0f;
  config.peak_combine.snr_pre_threshold_min_db = 14.0f;
  EXPECT_EQ(config.validate().error().to_string(),
            "peak_combine.snr_pre_threshold_max_db (13) must be >= snr_pre_threshold_min_db (14)");
}

// Clearing `beat_thresh_hz` makes it absent, which passes. The SNR fields are checked for
// finiteness before the slope sign. A cluster size of 15 is accepted at this level.
TEST(PeakCombineConfig, ValidationInOrder) {
  PeakCombineConfig config;
  config.beat_thresh_hz = 0.0f;
  EXPECT_EQ(config.validate().error().to_string(), "peak_combine.beat_thresh_hz must be finite and > 0, got 0");
  config.beat_thresh_hz.reset();
  config.snr_pre_threshold_slope_db_per_hz = INFINITY;
  EXPECT_EQ(config.validate().error().to_string(),
            "peak_combine.snr_pre_threshold_* fields must all be finite (got max=13, min=10, slope=inf)");
  config.snr_pre_threshold_slope_db_per_hz = -1e-7f;
  EXPECT_EQ(config.validate().error().to_string(),
            "peak_combine.snr_pre_threshold_slope_db_per_hz must be >= 0, got -0.0000001");
  config.snr_pre_threshold_slope_db_per_hz = 6e-7f;
  config.cluster_min_size = 15;
  EXPECT_TRUE(config.validate().has_value());
}

// An unreachable cluster_min_size is legal: the DSP check warns, on its own
// target, and only once the combiner's errors are ruled out.
TEST(DspConfig, UnreachableClusterSizeOnlyWarns) {
  DspConfig config;
  config.peak_combine.cluster_min_size = 15;
  LogCapture capture;
  EXPECT_TRUE(config.validate().has_value());
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Warn);
  EXPECT_EQ(records[0].target, "stelor_dsp::dsp_config");
  EXPECT_EQ(records[0].message,
            "peak_combine.cluster_min_size=15 exceeds max reachable neighbor count (14); all channels will fail the "
            "inlier threshold with beat_outlier_removal=true");

  // The capture is cleared first. A cluster size of 14 is the reachable maximum, so it must not
  // warn. With 15 plus a negative slope, the combiner error returns before the warning is reached,
  // so nothing is logged.
  capture.clear();
  config.peak_combine.cluster_min_size = 14;
  EXPECT_TRUE(config.validate().has_value());
  config.peak_combine.cluster_min_size = 15;
  config.peak_combine.snr_pre_threshold_slope_db_per_hz = -1.0f;
  EXPECT_FALSE(config.validate().has_value());
  EXPECT_TRUE(capture.records().empty());
}

// Degrees from JSON are multiplied by 0.017453292 (π/180). A JSON null leaves `beat_thresh_hz`
// absent, and `snr_pre_threshold_enabled` maps to `snr_gate.enabled`.
TEST(DspConfig, JsonSectionsResolveToRadians) {
  const auto dsp = dsp_config_from_json(*json_config::parse_strict(
      R"({"bandwidth_hz": 2e9, "elevation_fov_deg": 20, "peak_combine": {"twin_only": true, "beat_thresh_hz": null,
          "snr_pre_threshold_enabled": false}})"));
  ASSERT_TRUE(dsp.has_value()) << dsp.error().to_string();
  EXPECT_TRUE(dsp->peak_combine.twin_only);
  EXPECT_FALSE(dsp->peak_combine.beat_thresh_hz.has_value());
  const auto bounds =
      bounds_config_from_json(*json_config::parse_strict(R"({"azimuth_deg_min": -30, "range_max": 50})"));
  ASSERT_TRUE(bounds.has_value());
  const auto params = dsp->resolve_into_params(*bounds);
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(params->bandwidth_override, 2e9f);
  EXPECT_FLOAT_EQ(*params->bounds.azimuth_min, -30.0f * 0.017453292f);
  EXPECT_EQ(params->bounds.range_max, 50.0f);
  // Bounds not given in JSON stay absent; only `range_max` is set here.
  EXPECT_FALSE(params->bounds.range_min.has_value());
  EXPECT_FLOAT_EQ(params->elevation_fov_rad, 20.0f * 0.017453292f);
  EXPECT_FALSE(params->snr_gate.enabled);

  // The strict parser rejects the unknown key `twin`, lists the allowed keys, and reports the line
  // and column.
  EXPECT_EQ(dsp_config_from_json(*json_config::parse_strict(R"({"peak_combine": {"twin": true}})")).error().to_string(),
            "unknown field `twin`, expected one of `twin_only`, `cluster_min_size`, `beat_thresh_hz`, "
            "`beat_outlier_removal`, `snr_pre_threshold_enabled`, `snr_pre_threshold_max_db`, "
            "`snr_pre_threshold_min_db`, `snr_pre_threshold_slope_db_per_hz` at line 1, column 24");
  // `resolve_into_params` validates first, so a zero elevation FOV makes it fail even with empty
  // bounds.
  DspConfig invalid;
  invalid.elevation_fov_deg = 0.0f;
  EXPECT_FALSE(invalid.resolve_into_params({}).has_value());
}

}  // namespace
}  // namespace quelto::stelor_dsp
