/*
 * Turns one channel's captured noise peaks into a rescaled whitening mask. refine_channel first
 * records the largest magnitude per bin and converts it to a noise level. It then raises each
 * level to the floor given by the largest noise code. Finally it scales each bin's weight by
 * whitening_gain against the quietest bin. whitening_gain approximates 255 × floor / level using a
 * leading-one shift and the kReciprocal table.
 */
#include "stelor_calibration/refine_channel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "stelor_calibration/whiten_mask.h"

namespace quelto::stelor_calibration {
namespace {

// A gain below 129 on any bin (a weight scaled by less than about half) clears converged.
constexpr std::uint32_t kConvergedGain = 129;
// A peak's magnitude is 16 times the noise level it stands for; the noise
// code 1024 times.
constexpr int kMagnitudeShift = 4;
constexpr int kNoiseCodeShift = 10;

// kReciprocal[f] = 65280 / (256 + f): 255 scaled by the reciprocal of the
// level's eight bits below its leading one.
constexpr std::array<std::uint32_t, 256> kReciprocal = [] {
  std::array<std::uint32_t, 256> table{};
  // Entry 0 is 65280 / 256 = 255 and entry 255 is 65280 / 511 = 127.
  for (std::uint32_t f = 0; f < table.size(); ++f) table[f] = 65280 / (256 + f);
  return table;
}();

}  // namespace

ChannelPeaks::ChannelPeaks() {
  bins.reserve(kExpectedPeaks);
  magnitudes.reserve(kExpectedPeaks);
}

void ChannelPeaks::add(const stelor_interface_contract::PeakEntry& peak) {
  bins.push_back(peak.bin);
  magnitudes.push_back(peak.mag_peak);
  max_noise_code = std::max<std::uint32_t>(max_noise_code, peak.noise_code);
}

std::uint64_t whitening_gain(std::uint32_t level, std::uint32_t floor_level) {
  if (level == 0) return 0;
  const int leading = std::bit_width(level) - 1;
  // Normalises level to a mantissa in 256..511 with its leading one at bit 8. For example, level
  // 1000 has leading 9, mantissa 500, fraction 244 and reciprocal 130; with floor 100 the gain is
  // 100 × 130 >> 9 = 25.
  const std::int64_t mantissa = leading >= 8 ? level >> (leading - 8) : level << (8 - leading);
  const auto fraction = static_cast<std::size_t>(std::clamp<std::int64_t>(mantissa - 256, 0, 255));
  const std::uint64_t reciprocal = kReciprocal[fraction];
  // Returns the maximum instead of letting floor_level × reciprocal wrap.
  if (floor_level != 0 && reciprocal > std::numeric_limits<std::uint64_t>::max() / floor_level) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return (floor_level * reciprocal) >> leading;
}

RefinedChannel refine_channel(std::span<const std::uint8_t> mask, const ChannelPeaks& peaks) {
  std::array<std::uint32_t, kMaskBins> level{};
  const std::size_t count = std::min(peaks.bins.size(), peaks.magnitudes.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (peaks.bins[i] < kMaskBins) level[peaks.bins[i]] = std::max(level[peaks.bins[i]], peaks.magnitudes[i]);
  }
  const std::uint32_t noise_floor = peaks.max_noise_code >> kNoiseCodeShift;
  // Every bin is now at least noise_floor, so lowest is never below it. A bin whose level is still
  // 0 gets gain 0.
  for (auto& bin_level : level) bin_level = std::max(bin_level >> kMagnitudeShift, noise_floor);
  const std::uint32_t lowest = *std::ranges::min_element(level);

  RefinedChannel refined{std::vector<std::uint8_t>(kMaskBins), true};
  for (std::size_t k = 0; k < kMaskBins; ++k) {
    // Clamped to 255 so gain × weight >> 8 fits a byte. The quietest bin gets about 255; for
    // example, level 256 against itself gives 256 × 255 >> 8 = 255.
    const auto gain = static_cast<std::uint32_t>(std::min<std::uint64_t>(whitening_gain(level[k], lowest), 255));
    if (gain < kConvergedGain) refined.converged = false;
    refined.weights[k] = k < mask.size() ? static_cast<std::uint8_t>((gain * mask[k]) >> 8) : 0;
  }
  return refined;
}

}  // namespace quelto::stelor_calibration
