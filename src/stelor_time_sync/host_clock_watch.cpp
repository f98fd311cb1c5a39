/*
 * Detects steps of the host wall clock. Each look() compares wall time minus steady time with the
 * previous look's value and reports a change larger than kHostClockStepNs.
 */
#include "stelor_time_sync/host_clock_watch.h"

#include <utility>

namespace quelto::stelor_time_sync {

std::optional<SignedNanos> HostClockWatch::look(HostNanos wall_ns, std::chrono::steady_clock::time_point steady) {
  // A zero wall reading is skipped and leaves the stored baseline unchanged.
  if (wall_ns == 0) return std::nullopt;
  const SignedNanos difference =
      static_cast<SignedNanos>(wall_ns) -
      std::chrono::duration_cast<std::chrono::nanoseconds>(steady.time_since_epoch()).count();
  const auto previous = std::exchange(wall_minus_steady_, difference);
  // The first usable look only stores the baseline.
  if (!previous) return std::nullopt;
  const SignedNanos step = difference - *previous;
  if (step > kHostClockStepNs || step < -kHostClockStepNs) return step;
  return std::nullopt;
}

}  // namespace quelto::stelor_time_sync
