#pragma once
// FpgaClock: the sensor's own clock, nanoseconds since the Unix epoch. It
// starts at the host's wall-clock time, runs with the host's monotonic clock
// scaled by a drift, restarts from whatever the host writes to set_sys_time,
// and reads with the written offset added, as internal_sys_time and every
// pushed timestamp show it. After a power cycle it runs from zero, as a real
// sensor's does after every boot, until a host sets it again. Used by the
// sensor's one thread only.

#include <chrono>
#include <cstdint>
#include <span>

#include "stelor_interface_contract/timestamp.h"

namespace quelto::stelor_sim {

class FpgaClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  explicit FpgaClock(double drift_ppm);

  // The FPGA time at the monotonic instant `at` (not before the last set).
  stelor_interface_contract::Timestamp time_at(Instant at) const;
  // 12 bytes: u32 nanoseconds then u64 seconds, the register layout.
  void set_time(std::span<const std::uint8_t> value, Instant at);
  // 12 bytes of little-endian two's complement nanoseconds.
  void set_offset(std::span<const std::uint8_t> value);
  // Zero at `at`, without an offset: the clock of a sensor that has just booted.
  void power_on(Instant at);

 private:
  double rate_;
  Instant base_instant_;
  std::int64_t base_ns_;  // FPGA time at base_instant_, before the offset
  std::int64_t offset_ns_ = 0;
};

}  // namespace quelto::stelor_sim
