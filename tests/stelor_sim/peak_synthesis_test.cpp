/*
 * Checks that peaks made by the synthesis helpers decode through stelor_dsp as the values they
 * were built from. Tones come back at their frequency and amplitude, and up/down beat pairs come
 * back as range and Doppler points. Noise peaks fail the SNR gate, and covered-window noise scales
 * with the whitening weights.
 */
#include "stelor_sim/peak_synthesis.h"

#include <gtest/gtest.h>

#include "quelto_types/sensor_state_raw.h"
#include "stelor_dsp/dsp_constants.h"
#include "stelor_dsp/point_generation.h"
#include "stelor_dsp/processed_peak.h"
#include "stelor_sim/heartbeat_builder.h"

namespace quelto::stelor_sim {
namespace {

using stelor_interface_contract::PeaksMessage;

// The sensor state a default software sensor reports (6 GHz, its calibration).
quelto_types::SensorState simulated_state() {
  // A heartbeat from default device config and SDL command is fed through SensorStateRawV1, so the
  // calibration used to decode the synthesized peaks is the one the software sensor itself
  // reports.
  const auto heartbeat = build_heartbeat(DeviceConfig{}, stelor_interface_contract::SdlCommand{}, {}, false, {});
  quelto_types::SensorStateRawV1 snapshot;
  snapshot.update_from_heartbeat(heartbeat, 1);
  return quelto_types::SensorState::from_raw(snapshot);
}

TEST(PeakSynthesis, TonePeaksDecodeToTheirFrequencyAndAmplitude) {
  const stelor_dsp::SnrGate gate;
  for (const float frequency : {3.3e6f, 47.123e6f, -12.5e6f, -101.77e6f, 124.9e6f}) {
    const auto entry = tone_peak(frequency, 30.0f, 7680);
    ASSERT_TRUE(entry.has_value()) << frequency;
    const auto decoded = stelor_dsp::process_peak(*entry, gate);
    EXPECT_EQ(decoded.drop_reason, stelor_dsp::drop::kValid) << frequency;
    EXPECT_NEAR(decoded.beat_hz, frequency, 60.0f) << frequency;  // 0.001 bin
    // The amplitude is expected at 1000 times the noise floor of 10, within 10.
    EXPECT_NEAR(decoded.amplitude, 10.0f * 1000.0f, 10.0f) << frequency;
    EXPECT_FLOAT_EQ(decoded.noise, 10.0f);
  }
  EXPECT_FALSE(tone_peak(130e6f, 30.0f, 7680).has_value());  // beyond the spectrum
  EXPECT_FALSE(tone_peak(60e3f, 30.0f, 7680).has_value());   // below bin 2
}

TEST(PeakSynthesis, EchoesBecomeThePointsTheyCameFrom) {
  const auto state = simulated_state();
  const stelor_dsp::DspParams params;
  const stelor_dsp::MirrorVelocityLut no_mirror;
  const stelor_dsp::MirrorDopplerTerms terms;
  struct Case {
    float range_m;
    float doppler_mps;
  } cases[] = {{1.5f, 0.0f}, {12.0f, 0.0f}, {7.25f, 1.5f}, {30.0f, -2.0f}, {4.0f, -0.3f}};
  for (const Case& c : cases) {
    // beat_frequencies turns a range and Doppler into the up-chirp and down-chirp beat tones,
    // using the same chirp bandwidth and datum offset that process_peak_pair will use to invert
    // them.
    const BeatPair beats = beat_frequencies(c.range_m, c.doppler_mps, state.calibration.chirp_bandwidth_hz,
                                            state.calibration.datum_delta_x_m);
    PeaksMessage up;
    PeaksMessage down;
    // The pair is two consecutive ramps, 10 then 11, with the second marked as the down chirp by
    // chirp direction 1.
    up.set_ramp_counter(10);
    down.set_ramp_counter(11);
    down.set_chirp_direction(1);
    for (std::size_t channel = 0; channel < 8; ++channel) {
      up.set_peak(channel, *tone_peak(beats.up_hz, 30.0f, 7680));
      down.set_peak(channel, *tone_peak(beats.down_hz, 30.0f, 7680));
    }
    // All eight channels carry the same tone, so every point produced must land within 2 mm and 2
    // mm/s of the case it was made from.
    const auto points = stelor_dsp::process_peak_pair(up, down, params, state, no_mirror, terms);
    for (const auto& point : points) {
      EXPECT_EQ(point.drop_reason, stelor_dsp::drop::kValid) << c.range_m;
      EXPECT_NEAR(point.range_m, c.range_m, 0.002f) << c.range_m;
      EXPECT_NEAR(point.doppler_mps, c.doppler_mps, 0.002f) << c.range_m;
    }
  }
}

TEST(PeakSynthesis, NoisePeaksFailTheSnrGate) {
  const stelor_dsp::SnrGate gate;
  std::mt19937_64 random(3);
  // With a fixed seed of 3, all 2000 noise peaks must be dropped; the ASSERT stops at the first
  // one that passes the gate.
  for (int i = 0; i < 2000; ++i) {
    const auto decoded = stelor_dsp::process_peak(noise_peak(random, 7680), gate);
    ASSERT_NE(decoded.drop_reason, stelor_dsp::drop::kValid);
  }
}

TEST(PeakSynthesis, CoveredWindowNoiseFollowsTheWhiteningWeights) {
  const CoveredWindowNoise noise(5);
  std::mt19937_64 random(5);
  const std::vector<std::uint8_t> unity(4096, 100);
  const std::vector<std::uint8_t> half(4096, 50);
  double unity_sum = 0;
  double half_sum = 0;
  // The two weight sets draw alternately from one engine. Halving the weight from 100 to 50 should
  // halve the summed mag_peak, giving a ratio of 0.5 within 0.05.
  for (int i = 0; i < 4000; ++i) {
    const auto a = noise.peak(2, unity, random);
    const auto b = noise.peak(2, half, random);
    ASSERT_GE(a.noise_code, 1024);
    unity_sum += a.mag_peak;
    half_sum += b.mag_peak;
  }
  EXPECT_NEAR(half_sum / unity_sum, 0.5, 0.05);
}

}  // namespace
}  // namespace quelto::stelor_sim
