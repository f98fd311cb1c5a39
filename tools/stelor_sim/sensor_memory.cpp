/*
 * Every accessor takes the one mutex, and readers return copies, so no caller keeps a reference
 * into the guarded storage. power_on resets the push destination to 0, empties both clock write
 * records and refills each whitening mask with kWhiteningWords words of kPowerOnWeight.
 */
#include "stelor_sim/sensor_memory.h"

#include <algorithm>

namespace quelto::stelor_sim {

void SensorMemory::power_on() {
  std::lock_guard lock(mutex_);
  push_dest_ip_ = 0;
  for (auto& written : clock_writes_) written.clear();
  for (auto& mask : whitening_) mask.assign(kWhiteningWords, kPowerOnWeight);
}

std::uint32_t SensorMemory::push_dest_ip() const {
  std::lock_guard lock(mutex_);
  return push_dest_ip_;
}

void SensorMemory::set_push_dest_ip(std::uint32_t value) {
  std::lock_guard lock(mutex_);
  push_dest_ip_ = value;
}

std::vector<std::uint8_t> SensorMemory::written_clock_register(ClockRegister which) const {
  std::lock_guard lock(mutex_);
  return clock_writes_[static_cast<std::size_t>(which)];
}

void SensorMemory::keep_clock_write(ClockRegister which, std::span<const std::uint8_t> value) {
  std::lock_guard lock(mutex_);
  // The record takes whatever length was written, replacing the previous value.
  clock_writes_[static_cast<std::size_t>(which)].assign(value.begin(), value.end());
}

std::vector<std::uint8_t> SensorMemory::read_whitening(std::size_t channel, std::size_t offset,
                                                       std::size_t count) const {
  // The result is sized and zeroed before locking, so words past the RAM's end stay 0; offset 4090
  // with count 10 copies six words and leaves four at 0.
  std::vector<std::uint8_t> words(count, 0);
  std::lock_guard lock(mutex_);
  const auto& mask = whitening_[channel];
  for (std::size_t i = 0; i < count && offset + i < mask.size(); ++i) words[i] = mask[offset + i];
  return words;
}

void SensorMemory::write_whitening(std::size_t channel, std::size_t offset, std::span<const std::uint8_t> words) {
  std::lock_guard lock(mutex_);
  auto& mask = whitening_[channel];
  // Writing stops at the RAM's end, and the rest of words is dropped.
  for (std::size_t i = 0; i < words.size() && offset + i < mask.size(); ++i) mask[offset + i] = words[i];
}

std::vector<std::uint8_t> SensorMemory::whitening(std::size_t channel) const {
  std::lock_guard lock(mutex_);
  return whitening_[channel];
}

}  // namespace quelto::stelor_sim
