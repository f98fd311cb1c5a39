#pragma once
// WhitenMask: one sensor unit's background-noise whitening mask, 8 receive
// channels x 4096 one-byte weights (one per FFT bin), channel c at bytes
// c x 4096 .. c x 4096 + 4095. The sensor weights each channel's beat
// spectrum with it before picking peaks.
//
// The library carries a default mask for each known Stelor 30 unit, keyed by
// device ID ("STL-30-000", ...). The bytes are embedded at build time from
// src/stelor_calibration/masks/STL-30-NNN.bin; the files in the repository
// are deterministic placeholders (see generate_placeholder_masks.py there),
// and a real unit's measured masks replace its file.
//
// Plain read-only views of static data: any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quelto::stelor_calibration {

inline constexpr std::size_t kMaskChannels = 8;
inline constexpr std::size_t kMaskBins = 4096;
inline constexpr std::size_t kMaskBytes = kMaskChannels * kMaskBins;

using MaskBytes = std::span<const std::uint8_t, kMaskBytes>;
using ChannelWeights = std::span<const std::uint8_t, kMaskBins>;

class WhitenMask {
 public:
  explicit WhitenMask(MaskBytes bytes) : bytes_(bytes) {}

  // Precondition: channel < 8; any other is a programming error that ends
  // the process ("channel {} out of range").
  ChannelWeights channel(std::size_t channel) const;
  MaskBytes bytes() const { return bytes_; }

 private:
  MaskBytes bytes_;
};

// The compiled-in mask of the unit with this device ID; none for any other
// text (an unknown unit, another product, another length).
std::optional<WhitenMask> whiten_mask(std::string_view device_id);

// Every device ID with a compiled-in mask, in serial order.
std::span<const std::string_view> embedded_mask_device_ids();

}  // namespace quelto::stelor_calibration
