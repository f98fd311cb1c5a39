/*
 * Implements the out-of-line parts of HostStateRawV1 and the free state_age_frames. It stamps a
 * time-sync measurement into bytes 4..20, unpacks the 21 bytes into the aligned HostState, and
 * measures how far a snapshot lags a frame.
 */
#include "quelto_types/host_state.h"

#include <algorithm>
#include <limits>

namespace quelto::quelto_types {
namespace {

std::uint32_t saturate_u32(std::int64_t value) {
  // Negative values become 0 and values above 4294967295 become that maximum; e.g. 5'000'000'000
  // ns stores 4294967295.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

void HostStateRawV1::stamp_time_sync(const TimeSyncState& sync) {
  bytes[4] = sync.valid ? 1 : 0;
  set(5, sync.offset_ns);
  set(13, saturate_u32(sync.jitter_ns));
  set(17, saturate_u32(sync.round_trip_ns));
}

HostState HostStateRawV1::decoded() const {
  return {state_age_frames(), dropped_ramps(), sync_valid(), sync_offset_ns(), sync_jitter_ns(), sync_round_trip_ns()};
}

std::int16_t state_age_frames(std::uint32_t frame_index, std::uint64_t snapshot_frame_count) {
  // Truncating the count and subtracting in uint32 wraps: frame_index 3 against a count of
  // 0xFFFFFFFE gives 5, not a huge lag.
  const auto difference = static_cast<std::int32_t>(frame_index - static_cast<std::uint32_t>(snapshot_frame_count));
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(difference, std::numeric_limits<std::int16_t>::min(),
                                                            std::numeric_limits<std::int16_t>::max()));
}

}  // namespace quelto::quelto_types
