#pragma once
// PeaksMessage: the 147-byte payload the sensor pushes for every ramp: its
// time, ramp counter, chirp direction, mirror encoder reading, elevation line,
// sweep direction, and one spectral peak per receive channel.

#include <cstddef>
#include <cstdint>

#include "stelor_interface_contract/byte_image.h"
#include "stelor_interface_contract/timestamp.h"

namespace quelto::stelor_interface_contract {

inline constexpr std::size_t kChannelCount = 8;
// A ramp counter no ramp ever carries.
inline constexpr std::uint16_t kInvalidRampCounter = 65535;

struct PeakEntry {
  std::uint16_t noise_code = 0;
  std::uint16_t bin = 0;
  std::uint32_t mag_left = 0;
  std::uint32_t mag_peak = 0;
  std::uint32_t mag_right = 0;
};

struct PeaksMessage : ByteImage<147> {
  static constexpr std::size_t kPeaksOffset = 19;
  static constexpr std::size_t kPeakEntrySize = 16;

  Timestamp timestamp() const {
    Timestamp time;
    time.assign(std::span(bytes).first<12>());
    return time;
  }
  std::uint16_t ramp_counter() const { return get<std::uint16_t>(12); }
  // 0 up-chirp, 1 down-chirp; anything else is invalid.
  std::uint8_t chirp_direction() const { return bytes[14]; }
  std::int16_t encoder_position() const { return get<std::int16_t>(15); }
  std::uint8_t line_index() const { return bytes[17]; }
  std::uint8_t sweep_direction() const { return bytes[18]; }
  // Precondition: channel < kChannelCount.
  PeakEntry peak(std::size_t channel) const {
    const std::size_t at = kPeaksOffset + channel * kPeakEntrySize;
    return {get<std::uint16_t>(at), get<std::uint16_t>(at + 2), get<std::uint32_t>(at + 4), get<std::uint32_t>(at + 8),
            get<std::uint32_t>(at + 12)};
  }

  void set_timestamp(const Timestamp& time) { std::memcpy(bytes.data(), time.bytes.data(), Timestamp::kSize); }
  void set_ramp_counter(std::uint16_t value) { set(12, value); }
  void set_chirp_direction(std::uint8_t value) { bytes[14] = value; }
  void set_encoder_position(std::int16_t value) { set(15, value); }
  void set_line_index(std::uint8_t value) { bytes[17] = value; }
  void set_sweep_direction(std::uint8_t value) { bytes[18] = value; }
  void set_peak(std::size_t channel, const PeakEntry& entry) {
    const std::size_t at = kPeaksOffset + channel * kPeakEntrySize;
    set(at, entry.noise_code);
    set(at + 2, entry.bin);
    set(at + 4, entry.mag_left);
    set(at + 8, entry.mag_peak);
    set(at + 12, entry.mag_right);
  }
};

}  // namespace quelto::stelor_interface_contract
