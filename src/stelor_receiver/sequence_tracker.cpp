#include "stelor_receiver/sequence_tracker.h"

#include <algorithm>
#include <utility>

namespace quelto::stelor_receiver {
namespace {

// Half of the 16-bit range: a number closer than this behind the last one
// arrived late; one further behind is taken as the numbers running on.
constexpr std::uint16_t kLateReach = 32768;

}  // namespace

SequenceStep SequenceTracker::begin_at(std::uint16_t seq, SequenceEvent event) {
  const SequenceStep step{event, last_};
  seen_ = true;
  last_ = seq;
  tracked_ = 0;
  missing_.reset();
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
    if (missing_.test(seq)) {
      missing_.reset(seq);
      return {SequenceEvent::Late, last, 0, true};
    }
    if (restart_candidate && seq == static_cast<std::uint16_t>(*restart_candidate + 1)) {
      return begin_at(seq, SequenceEvent::Restart);
    }
    restart_candidate_ = seq;
    return {behind > tracked_ ? SequenceEvent::Late : SequenceEvent::Repeat, last};
  }
  const auto gap = static_cast<std::uint16_t>(seq - last - 1);
  for (auto skipped = static_cast<std::uint16_t>(last + 1); skipped != seq; ++skipped) missing_.set(skipped);
  // A mark left from the previous pass of the numbers does not hold any more.
  missing_.reset(seq);
  last_ = seq;
  tracked_ = std::min<std::uint32_t>(tracked_ + gap + 1u, kLateReach - 1u);
  return {gap == 0 ? SequenceEvent::Next : SequenceEvent::Gap, last, gap};
}

}  // namespace quelto::stelor_receiver
