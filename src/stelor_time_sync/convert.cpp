/*
 * Packs 128-bit host times and signed offsets into little-endian byte strings of any width, reads
 * them back, and converts Unix nanoseconds into the FPGA's layout of seconds above nanoseconds.
 */
#include "stelor_time_sync/convert.h"

#include <algorithm>

namespace quelto::stelor_time_sync {
namespace {

constexpr std::size_t kWorkingBytes = sizeof(HostNanos);
constexpr HostNanos kNanosPerSecond = 1'000'000'000;

// The low min(width, 16) bytes of `value` into `bytes`, least significant first.
void store_low_bytes(HostNanos value, std::vector<std::uint8_t>& bytes) {
  // Bytes past the 16th keep their prefilled value, and narrower widths drop the high bytes.
  const std::size_t count = std::min(bytes.size(), kWorkingBytes);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

HostNanos unix_ns_to_fpga_time(HostNanos ns) {
  const HostNanos seconds = ns / kNanosPerSecond;
  // For example, 1'500'000'000 ns gives 1 second with a remainder of 500'000'000, so the result is
  // (1 << 32) + 500'000'000.
  return (seconds << 32) + (ns - seconds * kNanosPerSecond);
}

std::vector<std::uint8_t> u128_to_le_bytes(HostNanos value, std::size_t width) {
  std::vector<std::uint8_t> bytes(width, 0x00);
  store_low_bytes(value, bytes);
  return bytes;
}

std::vector<std::uint8_t> offset_ns_to_le_bytes(SignedNanos offset, std::size_t width) {
  // Prefilled with 0xFF for a negative offset, so bytes past the 16th carry the sign: -1 at width
  // 20 gives twenty 0xFF bytes.
  std::vector<std::uint8_t> bytes(width, offset < 0 ? 0xFF : 0x00);
  store_low_bytes(static_cast<HostNanos>(offset), bytes);
  return bytes;
}

HostNanos le_bytes_to_u128(std::span<const std::uint8_t> bytes) {
  HostNanos value = 0;
  const std::size_t count = std::min(bytes.size(), kWorkingBytes);
  // Bytes past the 16th are ignored.
  for (std::size_t i = 0; i < count; ++i) value |= static_cast<HostNanos>(bytes[i]) << (8 * i);
  return value;
}

}  // namespace quelto::stelor_time_sync
