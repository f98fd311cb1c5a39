#pragma once
// Payload codecs of the .qlto log entries that carry the library's own
// records. The sensor-state payload is the 154-byte snapshot followed by two
// zero bytes; a decoder accepts any payload of at least 154 bytes. The
// point-frame payload is a 180-byte block and the points:
//   0 snapshot (154)   154 zero (2)   156 HostStateRawV1 (21)   177 zero (3)
//   180 N x PointDataV1 (36 each)
// Its time lives in the entry header and its frame index is not stored: it
// is the snapshot's frame count (low 32 bits) plus state_age_frames. The
// encoders fill caller-owned buffers so that a writer reuses one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "logging_utils/error.h"
#include "quelto_types/quelto_frame.h"
#include "quelto_types/sensor_state_raw.h"

namespace quelto::quelto_types {

inline constexpr std::size_t kSensorStatePayloadSize = 156;

// Clears `buffer` and fills it with the 156-byte payload.
void encode_sensor_state(const SensorStateRawV1& snapshot, std::vector<std::uint8_t>& buffer);
// Reads the first 154 bytes; fails for a shorter payload.
Result<SensorStateRawV1> decode_sensor_state(std::span<const std::uint8_t> payload);

inline constexpr std::size_t kPointFrameHeaderSize = 180;

// Clears `buffer` and fills it with the frame's payload.
void encode_point_frame(const QueltoFrame& frame, std::vector<std::uint8_t>& buffer);
// The meta a payload's 180-byte block and its entry's time describe
// (provenance Unset), for readers that take the points straight into a frame.
FrameMeta decode_point_frame_meta(std::span<const std::uint8_t, kPointFrameHeaderSize> block,
                                  std::uint64_t timestamp_seconds, std::uint32_t timestamp_nanoseconds);
// Refills `frame` from a payload and its entry's time, reusing the frame's
// point storage; the provenance is left Unset for the caller, who knows the
// entry's format. Bytes after the last whole point are ignored; the result
// tells whether at least 4 were (a partial trailing point: the recording is
// likely truncated or corrupt). Fails for a payload under 180 bytes.
Result<bool> decode_point_frame_into(QueltoFrame& frame, std::span<const std::uint8_t> payload,
                                     std::uint64_t timestamp_seconds, std::uint32_t timestamp_nanoseconds);

}  // namespace quelto::quelto_types
