#pragma once
// SensorMemory: the registers and RAMs of the sensor the host writes and
// reads: the push destination and the eight whitening masks (4096 one-byte
// words each, 100 at power-on). The clock itself lives in FpgaClock; the
// values last written to its two registers are kept here, so that tests can
// see what the host set. The sensor's thread writes; tests read from any
// thread, hence the lock.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "stelor_interface_contract/peaks_message.h"

namespace quelto::stelor_sim {

inline constexpr std::size_t kWhiteningWords = 4096;
inline constexpr std::uint8_t kPowerOnWeight = 100;

// The clock's two writable registers: system_time.set_sys_time and system_time.offset.
enum class ClockRegister : std::size_t { SetTime = 0, Offset = 1 };

class SensorMemory {
 public:
  SensorMemory() { power_on(); }

  // Everything back to its power-on value, as a boot leaves it.
  void power_on();

  // network.push_dest_ip as the host wrote it: 0 = back to the last sender,
  // else a multicast group, first octet in the most significant byte.
  std::uint32_t push_dest_ip() const;
  void set_push_dest_ip(std::uint32_t value);

  // A clock register as the host last wrote it, whatever its length; empty
  // before the first write.
  std::vector<std::uint8_t> written_clock_register(ClockRegister which) const;
  void keep_clock_write(ClockRegister which, std::span<const std::uint8_t> value);

  // Precondition: channel < 8. Words past the end of the RAM read as 0 and
  // are not written.
  std::vector<std::uint8_t> read_whitening(std::size_t channel, std::size_t offset, std::size_t count) const;
  void write_whitening(std::size_t channel, std::size_t offset, std::span<const std::uint8_t> words);

  // The whole mask of a channel, copied under the lock.
  std::vector<std::uint8_t> whitening(std::size_t channel) const;
  // Runs `use` on the eight masks under the lock (for the covered window).
  template <class Use>
  void with_whitening(Use&& use) const {
    std::lock_guard lock(mutex_);
    use(whitening_);
  }

 private:
  mutable std::mutex mutex_;
  std::uint32_t push_dest_ip_ = 0;
  std::array<std::vector<std::uint8_t>, 2> clock_writes_;  // by ClockRegister
  std::array<std::vector<std::uint8_t>, stelor_interface_contract::kChannelCount> whitening_;
};

}  // namespace quelto::stelor_sim
