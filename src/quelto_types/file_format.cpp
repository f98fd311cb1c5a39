#include "quelto_types/file_format.h"

namespace quelto::quelto_types {

void encode_sensor_state(const SensorStateRawV1& snapshot, std::vector<std::uint8_t>& buffer) {
  buffer.assign(snapshot.bytes.begin(), snapshot.bytes.end());
  buffer.resize(kSensorStatePayloadSize, 0);
}

Result<SensorStateRawV1> decode_sensor_state(std::span<const std::uint8_t> payload) {
  if (payload.size() < SensorStateRawV1::kSize) {
    return fail("SensorState payload is {} bytes, need at least {}", payload.size(), SensorStateRawV1::kSize);
  }
  SensorStateRawV1 snapshot;
  snapshot.assign(payload.first<SensorStateRawV1::kSize>());
  return snapshot;
}

}  // namespace quelto::quelto_types
