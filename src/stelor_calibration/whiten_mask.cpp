/*
 * Gives bounds-checked, fixed-size views of one channel's 4096 weights within a mask's 32768
 * bytes.
 */
#include "stelor_calibration/whiten_mask.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace quelto::stelor_calibration {

ChannelWeights WhitenMask::channel(std::size_t channel) const {
  if (channel >= kMaskChannels) {
    fmt::print(stderr, "channel {} out of range\n", channel);
    std::abort();
  }
  // Channel c starts at byte c × 4096; for example, channel 7 covers bytes 28672..32767.
  return bytes_.subspan(channel * kMaskBins).first<kMaskBins>();
}

}  // namespace quelto::stelor_calibration
