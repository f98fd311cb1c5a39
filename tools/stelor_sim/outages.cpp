/*
 * Keeps the end time of a power cut and of a link blackout, each an optional time point behind one
 * mutex, so requests from any thread and queries from the sensor's thread see the same state. A
 * request only sets an end time. The outage stays in force until step(), on the sensor's thread,
 * finds its time reached, clears it and reports which ended. next_end() gives the earliest pending
 * end, for timing the next wake.
 */
#include "stelor_sim/outages.h"

#include <algorithm>

namespace quelto::stelor_sim {

void Outages::power_cycle(Clock::time_point now, std::chrono::milliseconds off_time) {
  std::lock_guard lock(mutex_);
  power_back_at_ = now + off_time;
}

void Outages::blackout(Clock::time_point now, std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  link_back_at_ = now + duration;
}

bool Outages::powered_off() const {
  std::lock_guard lock(mutex_);
  return power_back_at_.has_value();
}

bool Outages::blacked_out() const {
  std::lock_guard lock(mutex_);
  return link_back_at_.has_value();
}

bool Outages::silent() const {
  std::lock_guard lock(mutex_);
  return power_back_at_ || link_back_at_;
}

Outages::Ended Outages::step(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Ended ended;
  // Only a step ends an outage, so that the sensor's thread boots after
  // every power cut, however short.
  const auto end_due = [now](std::optional<Clock::time_point>& back_at) {
    // An outage whose end equals `now` ends at this step.
    if (!back_at || now < *back_at) return false;
    back_at.reset();
    return true;
  };
  ended.power_cut = end_due(power_back_at_);
  ended.blackout = end_due(link_back_at_);
  return ended;
}

Outages::Clock::time_point Outages::next_end() const {
  std::lock_guard lock(mutex_);
  // With neither outage in force both operands are the maximum time point, so the caller gets no
  // outage deadline.
  return std::min(power_back_at_.value_or(Clock::time_point::max()), link_back_at_.value_or(Clock::time_point::max()));
}

}  // namespace quelto::stelor_sim
