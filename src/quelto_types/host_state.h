#pragma once
// HostStateRawV1: the 21-byte host context stamped on a frame when it is
// published: how stale its sensor-state snapshot is, ramps dropped in the
// frame, and the time-sync measurement. All zeros means nothing to report.
// HostState is the same information as a naturally aligned record (the C
// interface's 24-byte form). Plain values: copy freely between threads.

#include <cstddef>
#include <cstdint>

#include "quelto_types/time_sync_state.h"
#include "stelor_interface_contract/byte_image.h"

namespace quelto::quelto_types {

struct HostState {
  std::int16_t state_age_frames = 0;
  std::uint16_t dropped_ramps = 0;
  bool sync_valid = false;
  std::int64_t sync_offset_ns = 0;
  std::uint32_t sync_jitter_ns = 0;
  std::uint32_t sync_round_trip_ns = 0;
};
static_assert(sizeof(HostState) == 24 && offsetof(HostState, sync_valid) == 4 &&
              offsetof(HostState, sync_offset_ns) == 8 && offsetof(HostState, sync_round_trip_ns) == 20);

struct HostStateRawV1 : stelor_interface_contract::ByteImage<21> {
  // Frames by which the snapshot lags; positive = stale, negative = ahead.
  std::int16_t state_age_frames() const { return get<std::int16_t>(0); }
  std::uint16_t dropped_ramps() const { return get<std::uint16_t>(2); }
  bool sync_valid() const { return bytes[4] != 0; }
  std::int64_t sync_offset_ns() const { return get<std::int64_t>(5); }
  std::uint32_t sync_jitter_ns() const { return get<std::uint32_t>(13); }
  std::uint32_t sync_round_trip_ns() const { return get<std::uint32_t>(17); }

  void set_state_age_frames(std::int16_t frames) { set(0, frames); }
  void set_dropped_ramps(std::uint16_t ramps) { set(2, ramps); }
  // Copies a time-sync measurement, saturating jitter and round trip to u32.
  void stamp_time_sync(const TimeSyncState& sync);

  HostState decoded() const;
};

// How far the snapshot's frame counter lags `frame_index`: the wrapping 32-bit
// difference read as signed and saturated to i16.
std::int16_t state_age_frames(std::uint32_t frame_index, std::uint64_t snapshot_frame_count);

}  // namespace quelto::quelto_types
