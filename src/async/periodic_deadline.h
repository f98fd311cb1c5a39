#pragma once
// PeriodicDeadline: a deadline that comes round every `period` on the
// steady clock, for a task that checks something periodically between other
// waits. Once passed, it moves to the first multiple of the period after
// `now`: on schedule it keeps the start's phase (no drift), and after a stall
// the missed deadlines are skipped rather than coming due one after another.
// Used by one task.

#include <chrono>

namespace quelto::async {

class PeriodicDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // The first deadline is one period after `start`. Precondition: period > 0.
  PeriodicDeadline(Clock::time_point start, Clock::duration period) : next_(start + period), period_(period) {}

  Clock::time_point next() const { return next_; }

  // True when `now` has reached the deadline, which then moves on.
  bool passed(Clock::time_point now) {
    if (now < next_) return false;
    next_ += period_ * ((now - next_) / period_ + 1);
    return true;
  }

 private:
  Clock::time_point next_;
  Clock::duration period_;
};

}  // namespace quelto::async
