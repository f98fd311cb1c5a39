/*
 * Turns scene hits into peak entries. beat_frequencies inverts the host's range and Doppler
 * formulas into an up and down beat frequency, and echo_snr_db gives an SNR from reflectivity and
 * range. tone_peak puts a frequency on the FFT grid as three Gaussian samples scaled from the
 * floor the noise code stands for. noise_peak and CoveredWindowNoise make peaks with no target,
 * the latter from fixed per-channel spectra with seeded spurs; all random draws use generators the
 * caller passes in.
 */
#include "stelor_sim/peak_synthesis.h"

#include <algorithm>
#include <cmath>

#include "stelor_dsp/dsp_constants.h"

namespace quelto::stelor_sim {
namespace {

using stelor_dsp::kFftBins;
using stelor_dsp::kHzPerBin;

constexpr float kPeakWidthBins = 1.0f;  // Gaussian sigma
// No peak is placed below this bin by tone_peak, noise_peak or the covered-window draws.
constexpr std::uint16_t kMinUsableBin = 2;
constexpr float kCoveredBaseLevel = 400.0f;
constexpr std::uint16_t kCoveredNoiseCode = 32768;
constexpr int kSpursPerChannel = 6;

// Rounds and clamps into the uint32 range, so a negative or oversized amplitude saturates instead
// of overflowing the cast.
std::uint32_t magnitude(double value) {
  return static_cast<std::uint32_t>(std::clamp(std::round(value), 0.0, 4294967295.0));
}

// The three magnitudes around `bin` of a Gaussian of height `amplitude`
// centred `delta` bins from it.
void shape_peak(PeakEntry& entry, double amplitude, double delta) {
  const auto at = [&](double offset) {
    const double x = offset - delta;
    return magnitude(amplitude * std::exp(-x * x / (2.0 * kPeakWidthBins * kPeakWidthBins)));
  };
  entry.mag_left = at(-1.0);
  entry.mag_peak = at(0.0);
  entry.mag_right = at(1.0);
}

}  // namespace

// Solves up + down = sum and up − down = difference: with a sum of 100 Hz and a difference of 40
// Hz the pair is 70 Hz up and 30 Hz down.
BeatPair beat_frequencies(float range_m, float doppler_mps, float bandwidth_hz, float datum_delta_x_m) {
  // range = (up - down) * c*T / (2B) / 2 - datum;  doppler = (up + down) * lambda/2 / 2
  const double difference = 4.0 * bandwidth_hz * (static_cast<double>(range_m) + datum_delta_x_m) /
                            static_cast<double>(stelor_dsp::kSpeedOfLightTimesRampM);
  const double sum = 2.0 * doppler_mps / static_cast<double>(stelor_dsp::kHalfWavelengthM);
  return {static_cast<float>((sum + difference) / 2.0), static_cast<float>((sum - difference) / 2.0)};
}

// 42 dB for reflectivity 1 at 4 m, minus 20 dB per decade of range; reflectivity is floored at
// 1e-3 and range at 1 m so the logs stay finite. Reflectivity 0.1 at 40 m gives 42 − 10 − 20 = 12
// dB.
float echo_snr_db(const SceneHit& hit) {
  return 42.0f + 10.0f * std::log10(std::max(hit.reflectivity, 1e-3f)) -
         20.0f * std::log10(std::max(hit.range_m, 1.0f) / 4.0f);
}

std::optional<PeakEntry> tone_peak(float frequency_hz, float snr_db, std::uint16_t noise_code) {
  // Beyond half the span a frequency would alias into the other half.
  if (!(std::fabs(frequency_hz) < stelor_dsp::kFftSpanHz / 2.0f)) return std::nullopt;
  double fractional_bin = static_cast<double>(frequency_hz) / kHzPerBin;
  // A negative frequency wraps to the top of the bin range, as an FFT places it: −1 bin becomes
  // kFftBins − 1.
  if (fractional_bin < 0.0) fractional_bin += static_cast<double>(kFftBins);
  const double bin = std::round(fractional_bin);
  // Rejects bins below kMinUsableBin and a negative frequency just under zero that rounds up to
  // kFftBins.
  if (!(bin >= kMinUsableBin && bin < static_cast<double>(kFftBins))) return std::nullopt;
  PeakEntry entry;
  entry.noise_code = noise_code;
  entry.bin = static_cast<std::uint16_t>(bin);
  const double noise = noise_code / static_cast<double>(stelor_dsp::kNoiseCodeScale);
  // The height is the floor times the SNR as a power ratio, 10 dB over a floor of 10 giving 100;
  // delta, in [−0.5, 0.5], offsets the Gaussian's centre from the chosen bin.
  shape_peak(entry, noise * std::pow(10.0, snr_db / 10.0), fractional_bin - bin);
  return entry;
}

PeakEntry noise_peak(std::mt19937_64& random, std::uint16_t noise_code) {
  std::uniform_int_distribution<int> bin(kMinUsableBin, kFftBins - 1);
  std::uniform_real_distribution<double> snr_db(0.5, 6.0);
  // Kept inside ±0.45 so the drawn bin stays the strongest of the three.
  std::uniform_real_distribution<double> delta(-0.45, 0.45);
  PeakEntry entry;
  entry.noise_code = noise_code;
  entry.bin = static_cast<std::uint16_t>(bin(random));
  const double noise = noise_code / static_cast<double>(stelor_dsp::kNoiseCodeScale);
  shape_peak(entry, noise * std::pow(10.0, snr_db(random) / 10.0), delta(random));
  return entry;
}

// Seeded, so a seed always gives the same spectrum. Each channel's levels ripple by a slow sine
// around 1.1 times the base level; each spur multiplies its centre bin by a gain of 4 to 10 and
// both neighbours by half that. Overlapping spurs multiply again, and their bins are listed once
// per spur, so such a bin is likelier to be drawn.
CoveredWindowNoise::CoveredWindowNoise(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  // Keeps centre − 1 and centre + 1 inside the usable bins.
  std::uniform_int_distribution<int> spur_bin(kMinUsableBin + 1, kFftBins - 2);
  std::uniform_real_distribution<float> spur_gain(4.0f, 10.0f);
  for (std::size_t channel = 0; channel < levels_.size(); ++channel) {
    auto& levels = levels_[channel];
    levels.resize(kFftBins);
    for (std::size_t bin = 0; bin < kFftBins; ++bin) {
      levels[bin] = kCoveredBaseLevel * (1.1f + 0.1f * std::sin(static_cast<float>(bin) / 300.0f + channel));
    }
    for (int spur = 0; spur < kSpursPerChannel; ++spur) {
      const auto centre = static_cast<std::uint16_t>(spur_bin(random));
      const float gain = spur_gain(random);
      for (int offset = -1; offset <= 1; ++offset) {
        levels[centre + offset] *= offset == 0 ? gain : gain / 2.0f;
        spur_bins_[channel].push_back(static_cast<std::uint16_t>(centre + offset));
      }
    }
  }
}

PeakEntry CoveredWindowNoise::peak(std::size_t channel, std::span<const std::uint8_t> weights,
                                   std::mt19937_64& random) const {
  const auto& levels = levels_[channel];
  const auto& spurs = spur_bins_[channel];
  // The strongest whitened bin is a spur as long as its weight leaves it
  // standing above the floor; a fair share of ramps still peak elsewhere.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::size_t bin;
  // One ramp in four picks a spur bin, the rest a uniform bin; either way the whitening weight
  // scales the level.
  if (unit(random) < 0.25) {
    bin = spurs[std::uniform_int_distribution<std::size_t>(0, spurs.size() - 1)(random)];
  } else {
    bin = std::uniform_int_distribution<std::size_t>(kMinUsableBin, kFftBins - 2)(random);
  }
  // A weight of 100 is unity; a bin beyond the mask's length keeps unity.
  const double weight = bin < weights.size() ? weights[bin] / 100.0 : 1.0;
  PeakEntry entry;
  entry.noise_code =
      static_cast<std::uint16_t>(kCoveredNoiseCode + std::uniform_int_distribution<int>(-900, 900)(random));
  entry.bin = static_cast<std::uint16_t>(bin);
  // Jitters the level between 0.85 and 1.0 of its weighted value; the side bins get half the peak.
  const double level = levels[bin] * weight * (0.85 + 0.15 * unit(random));
  entry.mag_peak = magnitude(level);
  entry.mag_left = magnitude(level * 0.5);
  entry.mag_right = magnitude(level * 0.5);
  return entry;
}

}  // namespace quelto::stelor_sim
