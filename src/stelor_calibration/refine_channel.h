#pragma once
// Refining one channel's whitening mask from a capture of pure background
// noise (the sensor's window covered): every bin where noise rises above the
// channel's quietest bin loses weight in proportion, so the next capture
// sees a flatter floor. Integer arithmetic throughout, as the sensor's own
// tools compute it, so results are bit-exact.
//
// Plain values and functions, any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "stelor_interface_contract/peaks_message.h"

namespace quelto::stelor_calibration {

// The peaks one channel reported during a capture.
struct ChannelPeaks {
  // Room for a full capture's share (100,000 peaks over 8 channels).
  static constexpr std::size_t kExpectedPeaks = 12'500;

  ChannelPeaks();
  void add(const stelor_interface_contract::PeakEntry& peak);

  std::vector<std::uint16_t> bins;
  std::vector<std::uint32_t> magnitudes;  // mag_peak, in the order of `bins`
  std::uint32_t max_noise_code = 0;
};

struct RefinedChannel {
  std::vector<std::uint8_t> weights;  // always 4096
  // No bin lost more than about half its weight: the floor is flat enough.
  bool converged = false;
};

// About 255 x floor_level / level, from a 256-entry reciprocal table; 0 for
// a level of 0. Saturates rather than wraps.
std::uint64_t whitening_gain(std::uint32_t level, std::uint32_t floor_level);

// The channel's next mask: each bin's weight scaled by its gain (at most
// 255/256). Bins beyond `mask` get weight 0; magnitudes at bins >= 4096 are
// ignored.
RefinedChannel refine_channel(std::span<const std::uint8_t> mask, const ChannelPeaks& peaks);

}  // namespace quelto::stelor_calibration
