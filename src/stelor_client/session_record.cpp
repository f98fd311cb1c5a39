/*
 * Turns the supervisor's stored time points into the millisecond ages that the application reads.
 */
#include "stelor_client/session_record.h"

#include <algorithm>

namespace quelto::stelor_client {
namespace {

using Clock = SessionRecord::Clock;

std::uint64_t age_ms(const std::optional<Clock::time_point>& at, Clock::time_point now) {
  if (!at) return quelto_types::kNeverMs;
  // A time point later than now clamps to 0. Otherwise the age is floored to whole milliseconds,
  // so 1.9 ms reads as 1.
  return static_cast<std::uint64_t>(
      std::chrono::floor<std::chrono::milliseconds>(std::max(now - *at, Clock::duration::zero())).count());
}

}  // namespace

quelto_types::SessionState SessionRecord::state(Clock::time_point now) const {
  return {.link = link,
          .resets = resets,
          .silences = silences,
          .frames_lost = frames_lost,
          .since_heard_ms = age_ms(last_heard, now),
          .last_event = last_event,
          .last_event_age_ms = age_ms(last_event_at, now)};
}

}  // namespace quelto::stelor_client
