#pragma once
// Writing whitening masks into the sensor: channel c's weights go to the
// mask RAM whitening_filter_weights_c, from word 0, through a bulk RAM write
// that reads the RAM back to verify it. The transport is the client's
// register-I/O actor, reached through a RamBulkWriter.
//
// Runs as a task on the client's runtime.

#include <array>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "logging_utils/error.h"
#include "stelor_calibration/whiten_mask.h"
#include "stelor_interface_contract/register_catalogue.h"

namespace quelto::stelor_calibration {

// One channel's weights per entry, channel 0 first.
using ChannelMasks = std::array<std::vector<std::uint8_t>, kMaskChannels>;

// Writes `words` to `ram` from `word_offset`, then, when `verify`, reads them
// back and fails unless they landed as sent.
using RamBulkWriter = std::function<asio::awaitable<Result<void>>(const stelor_interface_contract::RamDescriptor& ram,
                                                                  std::uint32_t word_offset,
                                                                  std::span<const std::uint8_t> words, bool verify)>;

// The eight channel slices of `mask`, copied.
ChannelMasks copy_channels(const WhitenMask& mask);

// Writes masks[c] to channel c's mask RAM for c = 0, 1, ... in order; the
// first failure ends the write ("writing mask channel {}" and its cause).
asio::awaitable<Result<void>> write_masks(std::span<const std::vector<std::uint8_t>> masks,
                                          const RamBulkWriter& write_ram);

}  // namespace quelto::stelor_calibration
