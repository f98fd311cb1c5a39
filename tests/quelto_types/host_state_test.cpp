/*
 * Checks the host-side state block: how a frame index and a sensor snapshot count give a signed,
 * saturated state age, and how time-sync values are clamped into the fixed-width raw fields and
 * read back through decoded().
 */
#include "quelto_types/host_state.h"

#include <gtest/gtest.h>

namespace quelto::quelto_types {
namespace {

TEST(HostState, StateAgeWrapsAndSaturates) {
  struct Case {
    std::uint32_t frame_index;
    std::uint64_t snapshot_count;
    std::int16_t age;
  };
  // The age is the frame index minus the low 32 bits of the count, taken modulo 2^32 and then
  // saturated to int16. So 5 minus 4294967295 wraps to 6, 100000 minus 0 saturates to 32767, and 0
  // minus 100000 saturates to -32768.
  const Case cases[] = {
      {5, 4294967295ull, 6},    {10, 10, 0}, {9, 10, -1}, {100'000, 0, 32767}, {0, 100'000, -32768},
      {7, (5ull << 32) | 3, 4},  // only the low 32 bits of the count matter
  };
  for (const Case& c : cases) EXPECT_EQ(state_age_frames(c.frame_index, c.snapshot_count), c.age) << c.frame_index;
}

TEST(HostState, TimeSyncStampingClampsTheU32Fields) {
  // Negative jitter clamps to 0 and a 5 s round trip to the u32 maximum, while the signed 64-bit
  // offset survives unchanged. The raw byte checks at the end pin where stamping writes, without
  // going through the decoder.
  TimeSyncState sync;
  sync.valid = true;
  sync.offset_ns = -123456789012;
  sync.jitter_ns = -5;
  sync.round_trip_ns = 5'000'000'000;
  HostStateRawV1 raw;
  raw.set_state_age_frames(-2);
  raw.set_dropped_ramps(513);
  raw.stamp_time_sync(sync);
  const HostState host = raw.decoded();
  EXPECT_EQ(host.state_age_frames, -2);
  EXPECT_EQ(host.dropped_ramps, 513);
  EXPECT_TRUE(host.sync_valid);
  EXPECT_EQ(host.sync_offset_ns, -123456789012);
  EXPECT_EQ(host.sync_jitter_ns, 0u);
  EXPECT_EQ(host.sync_round_trip_ns, 4294967295u);
  EXPECT_EQ(raw.bytes[4], 1);
  EXPECT_EQ(raw.bytes[20], 0xFF);
}

}  // namespace
}  // namespace quelto::quelto_types
