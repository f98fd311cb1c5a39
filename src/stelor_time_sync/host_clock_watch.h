#pragma once
// HostClockWatch: notices a step of the host's wall clock (NTP stepping it,
// a manual `date`) by comparing it with the monotonic clock. Between two
// looks the two advance together but for slewing, which moves the wall clock
// by half a millisecond a second at most; a step moves it at once, and every
// offset measured against the old time is then wrong. Plain value, one
// thread at a time.

#include <chrono>
#include <optional>

#include "stelor_register_io/host_clock.h"
#include "stelor_time_sync/convert.h"

namespace quelto::stelor_time_sync {

// A change of the wall clock against the monotonic one larger than slewing
// can make between looks a second apart, and smaller than any step NTP takes.
inline constexpr SignedNanos kHostClockStepNs = 10'000'000;

class HostClockWatch {
 public:
  // The step since the last look, when larger than kHostClockStepNs; none at
  // the first look, or while the wall clock reads before the epoch (0).
  std::optional<SignedNanos> look(HostNanos wall_ns, std::chrono::steady_clock::time_point steady);

 private:
  std::optional<SignedNanos> wall_minus_steady_;
};

}  // namespace quelto::stelor_time_sync
