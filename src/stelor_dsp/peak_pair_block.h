#pragma once
// PeakPairBlock: one up/down ramp pair, the unit the peak sequencer hands to
// the peak combiner: the sixteen decoded peaks, the raw messages (either may
// be absent when the sequencer lost it) and the pair's scan position.

#include <array>
#include <cstdint>
#include <optional>

#include "stelor_dsp/processed_peak.h"
#include "stelor_interface_contract/peaks_message.h"

namespace quelto::stelor_dsp {

using stelor_interface_contract::kChannelCount;
using stelor_interface_contract::PeaksMessage;

struct PeakPairBlock {
  std::array<ProcessedPeak, kChannelCount> up_peaks{};
  std::array<ProcessedPeak, kChannelCount> down_peaks{};
  // Of the first present message.
  std::uint64_t timestamp_seconds = 0;
  std::uint32_t timestamp_nanoseconds = 0;
  std::uint16_t azimuth_idx = 0;
  // The up-ramp's counter (the down-ramp's minus one when only it is present).
  std::uint16_t ramp_counter = 0;
  std::uint8_t elevation_base = 0;  // 2 x line_index
  std::uint8_t sweep_direction = 0;
  std::optional<PeaksMessage> up_message;
  std::optional<PeaksMessage> down_message;

  // `ramps_per_frame` is the sensor state's peaks_per_frame; it mirrors the
  // column order of frames swept in direction 1.
  static PeakPairBlock create(const std::optional<PeaksMessage>& up, const std::optional<PeaksMessage>& down,
                              std::uint32_t ramps_per_frame, const SnrGate& gate);

  // Marks all sixteen peaks dropped with `code`.
  void mark_all_dropped(std::uint8_t code);

  // Both halves present and consistent as one ramp pair.
  bool is_consistent_pair() const;
};

// The azimuth column of a ramp: 32 ramps per column, counted from the other
// edge when `mirrored` and 1 <= ramps_per_frame <= 65535.
std::uint16_t azimuth_index(std::uint16_t ramp_counter, bool mirrored, std::uint32_t ramps_per_frame);

// The pair-level drop reason of two raw messages (21..24), or 1 when they
// form a consistent pair: directions up then down, consecutive counters,
// equal line and encoder.
std::uint8_t pair_code(const PeaksMessage& up, const PeaksMessage& down);

}  // namespace quelto::stelor_dsp
