#pragma once
// SequenceTracker: follows one kind's 16-bit packet sequence numbers and
// says what each new number means for losses. A number less than half the
// range behind the last one is a late arrival (reordered in flight), not a
// wrap that lost almost every number: if it was counted lost when a later
// number came, that loss is taken back; if it comes from before the first
// number seen, nothing was counted for it; if it had arrived already, it is
// a repeat. But when the next number runs on from such a number (one not
// counted missing) more than the replay reach behind, the sender restarted its
// numbering there; within the reach an old pair came again. The last number
// moves back only at such a restart. Used by the receive task only; no
// allocation.

#include <array>
#include <cstdint>
#include <optional>

namespace quelto::stelor_receiver {

enum class SequenceEvent {
  First,    // the first number seen: nothing to compare with
  Next,     // the last number + 1
  Gap,      // after `gap` missing numbers
  Repeat,   // a number that had arrived already
  Late,     // a number behind the last one that had not arrived
  Restart,  // the second number of a numbering that began again behind the last one
};

struct SequenceStep {
  SequenceEvent event;
  std::uint16_t last = 0;        // the last number before this one (not for First)
  std::uint16_t gap = 0;         // numbers skipped (Gap only)
  bool loss_taken_back = false;  // Late: the number had been counted in a gap
};

class SequenceTracker {
 public:
  // A step back of up to `replay_reach` numbers is taken for reordering or a
  // replay, never for a restart of the numbering.
  explicit SequenceTracker(std::uint16_t replay_reach) : replay_reach_(replay_reach) {}

  SequenceStep observe(std::uint16_t seq);

 private:
  SequenceStep begin_at(std::uint16_t seq, SequenceEvent event);
  bool is_missing(std::uint16_t seq) const { return (missing_[seq / 64] >> (seq % 64)) & 1u; }
  void clear_missing(std::uint16_t seq) { missing_[seq / 64] &= ~(std::uint64_t{1} << (seq % 64)); }
  // Marks `count` numbers from `first` on (wrapping), a word at a time.
  void mark_missing(std::uint16_t first, std::uint32_t count);

  std::uint16_t replay_reach_;
  bool seen_ = false;
  std::uint16_t last_ = 0;
  // How far behind the last number tracking reaches (up to half the range):
  // numbers further back came before it began.
  std::uint32_t tracked_ = 0;
  // Numbers skipped by a gap and not arrived since, one bit per number in
  // words of 64, so that marking a gap of thousands takes a few stores.
  std::array<std::uint64_t, 65536 / 64> missing_{};
  // The last number from beyond the replay reach behind that was not counted
  // missing, in case the numbering restarted there.
  std::optional<std::uint16_t> restart_candidate_;
};

}  // namespace quelto::stelor_receiver
