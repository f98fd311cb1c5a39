/*
 * Grades a host-FPGA clock offset into a SyncQuality by its size alone, whatever its sign, and
 * names each quality.
 */
#include "quelto_types/time_sync_state.h"

namespace quelto::quelto_types {

SyncQuality sync_quality_for_offset(std::int64_t offset_ns) {
  // Compared as a magnitude without negating, which would overflow at the i64 minimum.
  const std::uint64_t magnitude =
      offset_ns < 0 ? 0 - static_cast<std::uint64_t>(offset_ns) : static_cast<std::uint64_t>(offset_ns);
  // Bounds are inclusive: within 1 µs is Excellent, 100 µs Good, 1 ms Fair, beyond that Poor;
  // -50'000 ns has magnitude 50'000 and is Good, and the i64 minimum wraps to 2^63 and is Poor.
  // Unsynced never comes from here.
  if (magnitude <= 1'000) return SyncQuality::Excellent;
  if (magnitude <= 100'000) return SyncQuality::Good;
  if (magnitude <= 1'000'000) return SyncQuality::Fair;
  return SyncQuality::Poor;
}

std::string_view name(SyncQuality quality) {
  switch (quality) {
    case SyncQuality::Poor: return "Poor";
    case SyncQuality::Fair: return "Fair";
    case SyncQuality::Good: return "Good";
    case SyncQuality::Excellent: return "Excellent";
    // Unsynced and any value outside the enumerators share the final "Unsynced" return.
    case SyncQuality::Unsynced: break;
  }
  return "Unsynced";
}

}  // namespace quelto::quelto_types
