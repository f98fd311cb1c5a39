#pragma once
// Payload codecs of the .qlto log entries that carry the library's own
// records. The sensor-state payload is the 154-byte snapshot followed by two
// zero bytes; a decoder accepts any payload of at least 154 bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "logging_utils/error.h"
#include "quelto_types/sensor_state_raw.h"

namespace quelto::quelto_types {

inline constexpr std::size_t kSensorStatePayloadSize = 156;

// Clears `buffer` and fills it with the 156-byte payload.
void encode_sensor_state(const SensorStateRawV1& snapshot, std::vector<std::uint8_t>& buffer);
// Reads the first 154 bytes; fails for a shorter payload.
Result<SensorStateRawV1> decode_sensor_state(std::span<const std::uint8_t> payload);

}  // namespace quelto::quelto_types
