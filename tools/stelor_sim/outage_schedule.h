#pragma once
// OutageSchedule: the outages the stelor-sim program causes at set times
// since its start (power cycles and blackouts), their text form on the
// command line, and which of them are due. The parsers are pure functions;
// a schedule belongs to one thread.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "logging_utils/error.h"

namespace quelto::stelor_sim {

struct ScheduledOutage {
  enum class Kind { PowerCycle, Blackout };
  double at_s = 0;  // since the start
  Kind kind = Kind::PowerCycle;
  std::chrono::milliseconds duration{0};  // off-time or blackout

  friend bool operator==(const ScheduledOutage&, const ScheduledOutage&) = default;
};

// "S[,S...]": times since the start, finite and not negative.
Result<std::vector<double>> parse_times(std::string_view text);
// "S:SECONDS[,S:SECONDS...]": blackouts, each a time and a duration.
Result<std::vector<ScheduledOutage>> parse_blackouts(std::string_view text);
// A duration in seconds, 0 to a day, to the millisecond.
Result<std::chrono::milliseconds> parse_duration(std::string_view text);

class OutageSchedule {
 public:
  explicit OutageSchedule(std::vector<ScheduledOutage> outages);

  // The outages due at `elapsed_s` that were not taken yet, earliest first.
  std::vector<ScheduledOutage> take_due(double elapsed_s);
  // When the next outage is due; none after the last.
  std::optional<double> next_at_s() const;

 private:
  std::vector<ScheduledOutage> outages_;  // by time
  std::size_t taken_ = 0;
};

}  // namespace quelto::stelor_sim
