/*
 * Tests Timestamp, a twelve-byte image with a 32-bit nanosecond field followed by a 64-bit seconds
 * field, both low byte first. Its readers clamp out-of-range values, and its system-clock setter
 * gives the default value for times before the epoch.
 */
#include "stelor_interface_contract/timestamp.h"

#include <gtest/gtest.h>

namespace quelto::stelor_interface_contract {
namespace {

TEST(Timestamp, StoresNanosecondsFirstAndClampsOnRead) {
  // 0x0A0B0C0D fills bytes 0–3 starting with 0x0D; the seconds fill bytes 4–11, from 0x08 to 0x01.
  const Timestamp time(0x0102030405060708ull, 0x0A0B0C0D);
  EXPECT_EQ(time.bytes[0], 0x0D);
  EXPECT_EQ(time.bytes[4], 0x08);
  EXPECT_EQ(time.bytes[11], 0x01);

  // Out-of-range values are stored as given; only the readers clamp, to 999,999,999 ns and to the
  // largest int64 for seconds.
  EXPECT_EQ(Timestamp(5, 1'500'000'000).nanoseconds(), 999'999'999u);
  EXPECT_EQ(Timestamp(5, 1'500'000'000).raw_nanoseconds(), 1'500'000'000u);
  EXPECT_EQ(Timestamp(~0ull, 0).seconds(), 9223372036854775807);
  EXPECT_EQ(Timestamp{}.seconds(), 0);
}

TEST(Timestamp, FromSystemTime) {
  using namespace std::chrono;
  Timestamp time;
  time.set_from_systemtime(system_clock::time_point(seconds(1'700'000'000) + nanoseconds(42)));
  EXPECT_EQ(time.seconds(), 1'700'000'000);
  EXPECT_EQ(time.nanoseconds(), 42u);

  // One millisecond before the epoch equals a default Timestamp.
  time.set_from_systemtime(system_clock::time_point(-milliseconds(1)));
  EXPECT_EQ(time, Timestamp{});
}

}  // namespace
}  // namespace quelto::stelor_interface_contract
