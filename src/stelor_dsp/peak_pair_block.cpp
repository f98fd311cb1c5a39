/*
 * Builds ramp-pair blocks from up to two raw peaks messages. Each half is decoded through the SNR
 * gate, or filled with no-peak placeholders when missing. The scan position comes from whichever
 * message is present, the up-ramp first. pair_code checks that two messages form one pair, and
 * azimuth_index maps a ramp counter to its column, reversed for mirrored sweeps.
 */
#include "stelor_dsp/peak_pair_block.h"

#include "stelor_dsp/dsp_constants.h"

namespace quelto::stelor_dsp {
namespace {

std::array<ProcessedPeak, kChannelCount> decode_all(const std::optional<PeaksMessage>& message, const SnrGate& gate) {
  if (message) return process_peaks(*message, gate);
  std::array<ProcessedPeak, kChannelCount> peaks;
  // A missing message yields zeroed peaks already marked kNoPeak, so none of them reads as valid
  // downstream.
  peaks.fill(ProcessedPeak{0, 0, 0, drop::kNoPeak});
  return peaks;
}

}  // namespace

std::uint16_t azimuth_index(std::uint16_t ramp_counter, bool mirrored, std::uint32_t ramps_per_frame) {
  const auto column = static_cast<std::uint16_t>(ramp_counter / kRampsPerColumn);
  // Unmirrored sweeps and frame sizes outside the guarded range use the plain column, e.g. counter
  // 100 gives column 3 (100 / 32).
  if (!mirrored || ramps_per_frame < 1 || ramps_per_frame > 65535) return column;
  const std::uint32_t columns = ramps_per_frame / kRampsPerColumn;
  const std::uint32_t last = columns == 0 ? 0 : columns - 1;
  // Example: 256 ramps per frame gives 8 columns, last 7, so column 3 maps to 4; a column past the
  // last maps to 0 instead of wrapping.
  return column > last ? 0 : static_cast<std::uint16_t>(last - column);
}

std::uint8_t pair_code(const PeaksMessage& up, const PeaksMessage& down) {
  // The checks run in this order, so the reported reason is the first mismatch found.
  if (up.chirp_direction() != 0 || down.chirp_direction() != 1) return drop::kChirpDirections;
  // The cast lets up-counter 65535 pair with down-counter 0.
  if (down.ramp_counter() != static_cast<std::uint16_t>(up.ramp_counter() + 1)) return drop::kRampCounters;
  if (up.line_index() != down.line_index()) return drop::kLineIndex;
  if (up.encoder_position() != down.encoder_position()) return drop::kEncoderPosition;
  return drop::kValid;
}

PeakPairBlock PeakPairBlock::create(const std::optional<PeaksMessage>& up, const std::optional<PeaksMessage>& down,
                                    std::uint32_t ramps_per_frame, const SnrGate& gate) {
  PeakPairBlock block;
  block.up_peaks = decode_all(up, gate);
  block.down_peaks = decode_all(down, gate);
  block.up_message = up;
  block.down_message = down;
  // With neither message present, the block keeps its zero position fields.
  const PeaksMessage* first = up ? &*up : down ? &*down : nullptr;
  if (first == nullptr) return block;
  const auto time = first->timestamp();
  block.timestamp_seconds = time.raw_seconds();
  block.timestamp_nanoseconds = time.raw_nanoseconds();
  block.sweep_direction = first->sweep_direction();
  block.elevation_base = static_cast<std::uint8_t>(2 * first->line_index());
  block.ramp_counter =
      up ? up->ramp_counter() : static_cast<std::uint16_t>(down->ramp_counter() == 0 ? 0 : down->ramp_counter() - 1);
  // Only sweep direction 1 mirrors on this path.
  block.azimuth_idx = azimuth_index(block.ramp_counter, block.sweep_direction == 1, ramps_per_frame);
  return block;
}

void PeakPairBlock::mark_all_dropped(std::uint8_t code) {
  for (auto& peak : up_peaks) peak.drop_reason = code;
  for (auto& peak : down_peaks) peak.drop_reason = code;
}

bool PeakPairBlock::is_consistent_pair() const {
  return up_message && down_message && pair_code(*up_message, *down_message) == drop::kValid;
}

}  // namespace quelto::stelor_dsp
