#pragma once
// Timestamp: the sensor's 12-byte time stamp, u32 nanoseconds at offset 0 then
// u64 seconds since the Unix epoch at offset 4. Stored as received; the
// readers clamp out-of-range values so no caller sees an impossible time.

#include <chrono>
#include <cstdint>

#include "stelor_interface_contract/byte_image.h"

namespace quelto::stelor_interface_contract {

struct Timestamp : ByteImage<12> {
  Timestamp() = default;
  Timestamp(std::uint64_t seconds, std::uint32_t nanoseconds) {
    set<std::uint32_t>(0, nanoseconds);
    set<std::uint64_t>(4, seconds);
  }

  std::uint32_t raw_nanoseconds() const { return get<std::uint32_t>(0); }
  std::uint64_t raw_seconds() const { return get<std::uint64_t>(4); }
  // Seconds, clamped to the largest i64.
  std::int64_t seconds() const;
  // Nanoseconds, clamped to 999,999,999.
  std::uint32_t nanoseconds() const;

  // Stores the time elapsed since the epoch; a time before it stores zeros.
  void set_from_systemtime(std::chrono::system_clock::time_point time);
};

}  // namespace quelto::stelor_interface_contract
