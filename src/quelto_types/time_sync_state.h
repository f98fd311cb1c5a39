#pragma once
// The host-FPGA clock agreement as the time-sync loop last measured it, and
// its verdict. Plain values; the layout is that of the C record (48 bytes).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace quelto::quelto_types {

// Ordered worst to best, so "at least Good" is a comparison.
enum class SyncQuality : std::uint8_t { Unsynced = 0, Poor = 1, Fair = 2, Good = 3, Excellent = 4 };

// The verdict for a fresh measurement of host - FPGA offset.
SyncQuality sync_quality_for_offset(std::int64_t offset_ns);
std::string_view name(SyncQuality quality);

struct TimeSyncState {
  SyncQuality quality = SyncQuality::Unsynced;
  // The latest measurement is within the stale window.
  bool valid = false;
  // Host - FPGA clock difference; positive when the FPGA clock is behind.
  std::int64_t offset_ns = 0;
  std::int64_t round_trip_ns = 0;
  std::int64_t jitter_ns = 0;
  std::uint32_t sample_count = 0;
  // Milliseconds since the last fresh measurement; the largest u64 before any.
  std::uint64_t age_ms = std::numeric_limits<std::uint64_t>::max();
};

static_assert(sizeof(TimeSyncState) == 48 && offsetof(TimeSyncState, offset_ns) == 8 &&
              offsetof(TimeSyncState, sample_count) == 32 && offsetof(TimeSyncState, age_ms) == 40);

}  // namespace quelto::quelto_types
