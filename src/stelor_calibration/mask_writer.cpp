/*
 * Copies a WhitenMask's channel slices into owned vectors and writes them one channel at a time
 * through a RamBulkWriter. Each channel goes to its whitening-filter RAM from word 0, with
 * read-back verification requested. write_masks stops at the first failing channel, so earlier
 * channels stay written and later ones are not touched.
 */
#include "stelor_calibration/mask_writer.h"

#include <fmt/format.h>

namespace quelto::stelor_calibration {
namespace {

using stelor_interface_contract::rams::kWhiteningFilterWeights;

asio::awaitable<Result<void>> write_channel(std::size_t channel, std::span<const std::uint8_t> weights,
                                            const RamBulkWriter& write_ram) {
  // Guards the kWhiteningFilterWeights index when `masks` holds more entries than there are mask
  // RAMs.
  if (channel >= kWhiteningFilterWeights.size()) co_return fail("no mask RAM for channel {}", channel);
  co_return co_await write_ram(kWhiteningFilterWeights[channel], 0, weights, true);
}

}  // namespace

ChannelMasks copy_channels(const WhitenMask& mask) {
  ChannelMasks masks;
  for (std::size_t channel = 0; channel < kMaskChannels; ++channel) {
    const auto weights = mask.channel(channel);
    masks[channel].assign(weights.begin(), weights.end());
  }
  return masks;
}

asio::awaitable<Result<void>> write_masks(std::span<const std::vector<std::uint8_t>> masks,
                                          const RamBulkWriter& write_ram) {
  for (std::size_t channel = 0; channel < masks.size(); ++channel) {
    if (auto written = co_await write_channel(channel, masks[channel], write_ram); !written) {
      co_return fail_with_cause(fmt::format("writing mask channel {}", channel), written.error());
    }
  }
  co_return Result<void>{};
}

}  // namespace quelto::stelor_calibration
