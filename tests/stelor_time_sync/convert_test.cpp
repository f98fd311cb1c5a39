// The conversions between host clock readings and the FPGA's time and
// offset registers: the FPGA time layout, zero-filled and sign-extended
// little-endian images of any width, and reading a payload of any length.

#include "stelor_time_sync/convert.h"

#include <gtest/gtest.h>

#include <limits>

namespace quelto::stelor_time_sync {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Typed as HostNanos so shifts such as kOne << 100 and kOne << 127 are done at the full 128-bit
// width.
constexpr HostNanos kOne = 1;

Bytes repeated(std::size_t count, std::uint8_t value) { return Bytes(count, value); }
Bytes concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// For example, 1,500,000,000 ns becomes 1 s in bits 32 and up, plus 500,000,000 ns in the low 32
// bits.
TEST(Convert, UnixNanosecondsBecomeSecondsAboveBit32AndNanosecondsBelow) {
  struct Case {
    HostNanos ns;
    HostNanos fpga_time;
  } cases[] = {
      {0, 0},
      {999'999'999, 999'999'999},
      {1'000'000'000, kOne << 32},
      {1'500'000'000, (kOne << 32) + 500'000'000},
      {1'700'000'000'123'456'789, (HostNanos{1'700'000'000} << 32) + 123'456'789},
  };
  // The failure message streams the input's low 64 bits through the cast.
  for (const Case& c : cases) {
    EXPECT_TRUE(unix_ns_to_fpga_time(c.ns) == c.fpga_time) << static_cast<std::uint64_t>(c.ns);
  }
}

TEST(Convert, UnsignedImagesHoldTheLowBytesThenZeros) {
  HostNanos counting = 0;  // bytes 1, 2, ..., 16 from the least significant
  // Shifting in 16, 15, ..., 1 leaves 1 in the least significant byte and 16 in the most.
  for (int i = 15; i >= 0; --i) counting = (counting << 8) | static_cast<HostNanos>(i + 1);
  Bytes one_to_sixteen;
  for (std::uint8_t i = 1; i <= 16; ++i) one_to_sixteen.push_back(i);
  struct Case {
    const char* name;
    HostNanos value;
    std::size_t width;
    // The 1.5 s case reads as 500,000,000 = 0x1DCD6500 stored little-endian in bytes 0 to 3, with
    // seconds 1 in byte 4.
    Bytes expected;
  } cases[] = {
      {"1.5 s as an FPGA time",
       unix_ns_to_fpga_time(1'500'000'000),
       12,
       {0x00, 0x65, 0xCD, 0x1D, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"no bytes", 0x0102, 0, {}},
      {"cut to one byte", 0x0102, 1, {0x02}},
      {"cut to twelve", ~HostNanos{0}, 12, repeated(12, 0xFF)},
      {"zero-filled past sixteen", counting, 20, concat(one_to_sixteen, repeated(4, 0))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(u128_to_le_bytes(c.value, c.width), c.expected) << c.name;
  }
}

TEST(Convert, OffsetImagesAreSignExtendedTwosComplement) {
  const SignedNanos two_to_100 = static_cast<SignedNanos>(kOne << 100);
  // Only bit 127 set is the most negative two's-complement 128-bit value.
  const SignedNanos i128_min = static_cast<SignedNanos>(kOne << 127);
  struct Case {
    const char* name;
    SignedNanos offset;
    std::size_t width;
    // For -2^100 the low 100 bits are zero, so twelve bytes (96 bits) are all zero. Byte 12 holds
    // bits 96 to 103 as 0xF0, and sign extension fills the rest with 0xFF.
    Bytes expected;
  } cases[] = {
      {"-1", -1, 12, repeated(12, 0xFF)},
      {"256", 256, 12, concat({0x00, 0x01}, repeated(10, 0x00))},
      {"-256", -256, 12, concat({0x00}, repeated(11, 0xFF))},
      {"zero", 0, 12, repeated(12, 0x00)},
      {"-1 past sixteen bytes", -1, 20, repeated(20, 0xFF)},
      {"1 past sixteen bytes", 1, 20, concat({0x01}, repeated(19, 0x00))},
      {"-2^100 cut to twelve bytes", -two_to_100, 12, repeated(12, 0x00)},
      {"-2^100 in seventeen bytes", -two_to_100, 17, concat(repeated(12, 0x00), {0xF0, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"the 128-bit minimum", i128_min, 16, concat(repeated(15, 0x00), {0x80})},
      {"no bytes", -1, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(offset_ns_to_le_bytes(c.offset, c.width), c.expected) << c.name;
  }
}

TEST(Convert, PayloadsOfAnyLengthReadAsLittleEndianNumbers) {
  struct Case {
    const char* name;
    Bytes bytes;
    HostNanos value;
  } cases[] = {
      {"empty", {}, 0},
      {"one byte", {0x01}, 1},
      {"missing high bytes read as zero", {0xE8, 0x03}, 1000},
      {"an FPGA time",
       {0x00, 0x65, 0xCD, 0x1D, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       (kOne << 32) + 500'000'000},
      {"bytes past sixteen ignored", concat(repeated(16, 0xFF), {0x01, 0x02}), ~HostNanos{0}},
  };
  // 0x03E8 read little-endian is 1000, and absent high bytes count as zero.
  for (const Case& c : cases) {
    EXPECT_TRUE(le_bytes_to_u128(c.bytes) == c.value) << c.name;
  }
  // Round trips through a full 16-byte image include values above 64 bits and the all-ones maximum
  // minus 12345.
  for (const HostNanos value :
       {HostNanos{0}, kOne << 64, ~HostNanos{0} - 12345, unix_ns_to_fpga_time(1'700'000'000'000'000'001)}) {
    EXPECT_TRUE(le_bytes_to_u128(u128_to_le_bytes(value, 16)) == value);
  }
  // -2 in 16 bytes reads back as the unsigned value with the same bits, 2^128 - 2.
  EXPECT_TRUE(le_bytes_to_u128(offset_ns_to_le_bytes(-2, 16)) == ~HostNanos{0} - 1);
}

}  // namespace
}  // namespace quelto::stelor_time_sync
