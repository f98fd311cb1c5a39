#include "stelor_receiver/sequence_tracker.h"

#include <algorithm>
#include <utility>

namespace quelto::stelor_receiver {
namespace {

// Half of the 16-bit range: a number closer than this behind the last one
// arrived late; one further behind is taken as the numbers running on.
constexpr std::uint16_t kLateReach = 32768;

}  // namespace

void SequenceTracker::mark_missing(std::uint16_t first, std::uint32_t count) {
  std::uint32_t at = first;
  while (count > 0) {
    const std::uint32_t bit = at % 64;
    const std::uint32_t run = std::min(64 - bit, count);
    const std::uint64_t ones = run == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << run) - 1;
    missing_[at / 64] |= ones << bit;
    at = (at + run) % 65536;  // a word never straddles the wrap: 65536 is a multiple of 64
    count -= run;
  }
}

SequenceStep SequenceTracker::begin_at(std::uint16_t seq, SequenceEvent event) {
  const SequenceStep step{event, last_};
  seen_ = true;
  last_ = seq;
  tracked_ = 0;
  missing_.fill(0);
  restart_candidate_.reset();
  return step;
}

SequenceStep SequenceTracker::observe(std::uint16_t seq) {
  if (!seen_) return begin_at(seq, SequenceEvent::First);
  const std::uint16_t last = last_;
  const std::optional<std::uint16_t> restart_candidate = std::exchange(restart_candidate_, std::nullopt);
  if (seq == last) return {SequenceEvent::Repeat, last};
  const auto behind = static_cast<std::uint16_t>(last - seq);
  if (behind < kLateReach) {
    if (is_missing(seq)) {
      clear_missing(seq);
      return {SequenceEvent::Late, last, 0, true};
    }
    if (restart_candidate && seq == static_cast<std::uint16_t>(*restart_candidate + 1)) {
      return begin_at(seq, SequenceEvent::Restart);
    }
    if (behind > replay_reach_) restart_candidate_ = seq;
    return {behind > tracked_ ? SequenceEvent::Late : SequenceEvent::Repeat, last};
  }
  const auto gap = static_cast<std::uint16_t>(seq - last - 1);
  mark_missing(static_cast<std::uint16_t>(last + 1), gap);
  // A mark left from the previous pass of the numbers does not hold any more.
  clear_missing(seq);
  last_ = seq;
  tracked_ = std::min<std::uint32_t>(tracked_ + gap + 1u, kLateReach - 1u);
  return {gap == 0 ? SequenceEvent::Next : SequenceEvent::Gap, last, gap};
}

}  // namespace quelto::stelor_receiver
