#pragma once
// Conversions between the host's clock readings and the FPGA's time and
// offset registers. The FPGA time value puts whole seconds since the Unix
// epoch in bits 32 and up and the nanoseconds within the second in bits
// 0..31; on the wire that is u32 nanoseconds then u64 seconds, little-endian.
// Offsets are signed host - FPGA nanoseconds in little-endian two's
// complement. Working values are 128 bits wide, so that no sum, midpoint or
// difference of two readings overflows. Pure functions, any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "stelor_register_io/host_clock.h"

namespace quelto::stelor_time_sync {

using stelor_register_io::HostNanos;  // unsigned 128 bits
__extension__ using SignedNanos = __int128;

// The FPGA time value of `ns` nanoseconds since the epoch; bits past 128 are lost.
HostNanos unix_ns_to_fpga_time(HostNanos ns);

// `width` bytes: the low min(width, 16) bytes of `value`, little-endian, then zeros.
std::vector<std::uint8_t> u128_to_le_bytes(HostNanos value, std::size_t width);
// `width` bytes of `offset` in two's complement, sign-extended past 16 bytes
// and cut to `width`.
std::vector<std::uint8_t> offset_ns_to_le_bytes(SignedNanos offset, std::size_t width);
// The first min(size, 16) bytes as a little-endian number; missing bytes read as zero.
HostNanos le_bytes_to_u128(std::span<const std::uint8_t> bytes);

}  // namespace quelto::stelor_time_sync
