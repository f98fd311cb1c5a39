/*
 * Builds a repeatable peaks stream in memory. For each up/down ramp pair it draws eight ranges
 * between 3 and 60 m and turns each range into a beat bin. Each ramp of the pair then gets one
 * jittered Gaussian peak per channel, with the down ramp mirrored about bin 4096. A given seed,
 * frame count and ramps per frame always give the same messages, because every draw comes from one
 * mt19937 in a fixed order.
 */
#pragma once
// A synthetic peaks stream for benchmarks: frames of up/down ramp pairs whose
// eight channels see surfaces between 3 and 60 m, with Gaussian-shaped peaks
// a little off their bin centres and an SNR well above the gate.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "stelor_interface_contract/peaks_message.h"

namespace quelto::bench {

// Rounds the fractional bin to the nearest bin and samples a Gaussian of variance 1.44 there and
// one bin either side, truncating each sample; for 100.3 at amplitude 4000 that gives bin 100 with
// samples 2224, 3876 and 3374.
inline stelor_interface_contract::PeakEntry gaussian_peak(double fractional_bin, double amplitude) {
  const auto bin = static_cast<std::uint16_t>(std::lround(fractional_bin));
  const auto sample = [&](double at) {
    const double d = at - fractional_bin;
    return static_cast<std::uint32_t>(amplitude * std::exp(-d * d / (2.0 * 1.44)));
  };
  return {768, bin, sample(bin - 1.0), sample(bin), sample(bin + 1.0)};
}

// `frames` frames of `ramps_per_frame` ramps (an even number), in stream order.
inline std::vector<stelor_interface_contract::PeaksMessage> synthetic_ramps(std::size_t frames,
                                                                            std::uint16_t ramps_per_frame,
                                                                            std::uint32_t seed = 7) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> range_m(3.0, 60.0);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  constexpr double kBeatHzPerMetre = 2.0 * 1e9 / 4911.7993;
  constexpr double kHzPerBin = 61035.15625;
  std::vector<stelor_interface_contract::PeaksMessage> ramps;
  ramps.reserve(frames * ramps_per_frame);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    // The pair count is halved by integer division, so an odd ramps_per_frame loses its last ramp.
    for (std::uint16_t pair = 0; pair < ramps_per_frame / 2; ++pair) {
      double beat_bins[8];
      // At about 6.67 bins per metre, 3 m lands near bin 20 and 60 m near bin 400.
      for (double& bins : beat_bins) bins = range_m(random) * kBeatHzPerMetre / kHzPerBin;
      for (std::uint8_t direction = 0; direction < 2; ++direction) {
        stelor_interface_contract::PeaksMessage peaks;
        const auto counter = static_cast<std::uint16_t>(2 * pair + direction);
        peaks.set_timestamp(stelor_interface_contract::Timestamp(1'700'000'000 + frame, counter * 16384u));
        peaks.set_ramp_counter(counter);
        peaks.set_chirp_direction(direction);
        peaks.set_line_index(static_cast<std::uint8_t>(pair % 16));
        // Integer division makes the position step by 60 every 16 pairs: pair 35 gives 2 × 60 −
        // 11000 = −10880.
        peaks.set_encoder_position(static_cast<std::int16_t>(pair / 16 * 60 - 11000));
        peaks.set_sweep_direction(static_cast<std::uint8_t>(frame % 2));
        for (std::size_t channel = 0; channel < 8; ++channel) {
          const double bin =
              direction == 0 ? beat_bins[channel] + jitter(random) : 4096.0 - beat_bins[channel] + jitter(random);
          peaks.set_peak(channel, gaussian_peak(bin, 4000.0));
        }
        ramps.push_back(peaks);
      }
    }
  }
  return ramps;
}

}  // namespace quelto::bench
