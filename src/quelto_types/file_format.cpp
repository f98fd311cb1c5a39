/*
 * Encodes and decodes the .qlto payloads for sensor-state and point-frame entries. A point-frame
 * payload is a fixed header block followed by the points' raw images. The block holds the
 * sensor-state bytes at its start and the host-state bytes at offset 156. Decoding rebuilds the
 * metadata from that block and the entry's timestamp, then reads as many whole points as fit.
 */
#include "quelto_types/file_format.h"

#include <algorithm>
#include <cstring>

namespace quelto::quelto_types {

// Copies the snapshot, then zero-pads to the payload size; a longer snapshot would be truncated by
// the resize.
void encode_sensor_state(const SensorStateRawV1& snapshot, std::vector<std::uint8_t>& buffer) {
  buffer.assign(snapshot.bytes.begin(), snapshot.bytes.end());
  buffer.resize(kSensorStatePayloadSize, 0);
}

Result<SensorStateRawV1> decode_sensor_state(std::span<const std::uint8_t> payload) {
  if (payload.size() < SensorStateRawV1::kSize) {
    return fail("SensorState payload is {} bytes, need at least {}", payload.size(), SensorStateRawV1::kSize);
  }
  SensorStateRawV1 snapshot;
  // Bytes past the snapshot size are ignored.
  snapshot.assign(payload.first<SensorStateRawV1::kSize>());
  return snapshot;
}

namespace {

constexpr std::size_t kHostStateOffset = 156;
constexpr std::uint32_t kMaxNanoseconds = 999'999'999;

}  // namespace

void encode_point_frame(const QueltoFrame& frame, std::vector<std::uint8_t>& buffer) {
  const auto points = frame.points();
  // assign zero-fills the buffer, so header bytes between the two state blobs are written as
  // zeros.
  buffer.assign(kPointFrameHeaderSize + points.size() * sizeof(PointDataV1), 0);
  const FrameMeta& meta = frame.meta();
  std::memcpy(buffer.data(), meta.sensor_state.bytes.data(), SensorStateRawV1::kSize);
  std::memcpy(buffer.data() + kHostStateOffset, meta.host_state.bytes.data(), HostStateRawV1::kSize);
  // PointDataV1 is its own little-endian wire image (checked where it is declared).
  if (!points.empty()) std::memcpy(buffer.data() + kPointFrameHeaderSize, points.data(), points.size_bytes());
}

FrameMeta decode_point_frame_meta(std::span<const std::uint8_t, kPointFrameHeaderSize> block,
                                  std::uint64_t timestamp_seconds, std::uint32_t timestamp_nanoseconds) {
  FrameMeta meta;
  meta.sensor_state.assign(block.first<SensorStateRawV1::kSize>());
  meta.host_state.assign(block.subspan<kHostStateOffset, HostStateRawV1::kSize>());
  meta.timestamp_seconds = static_cast<std::int64_t>(timestamp_seconds);
  // Out-of-range nanoseconds are clamped, e.g. 1,500,000,000 becomes 999,999,999.
  meta.timestamp_nanoseconds = std::min(timestamp_nanoseconds, kMaxNanoseconds);
  // The frame index is not stored: the snapshot's frame count and the state age give it back.
  meta.frame_index = static_cast<std::uint32_t>(meta.sensor_state.total_frame_count()) +
                     static_cast<std::uint32_t>(static_cast<std::int32_t>(meta.host_state.state_age_frames()));
  return meta;
}

Result<bool> decode_point_frame_into(QueltoFrame& frame, std::span<const std::uint8_t> payload,
                                     std::uint64_t timestamp_seconds, std::uint32_t timestamp_nanoseconds) {
  if (payload.size() < kPointFrameHeaderSize) {
    return fail("PointFrame payload is {} bytes, need at least {}", payload.size(), kPointFrameHeaderSize);
  }
  const std::size_t point_bytes = payload.size() - kPointFrameHeaderSize;
  const std::size_t count = point_bytes / sizeof(PointDataV1);
  // The frame's existing point vector is resized in place, so its storage can be reused across
  // decoded entries.
  frame.edit_in_place([&](FrameMeta& meta, std::vector<PointDataV1>& points) {
    meta = decode_point_frame_meta(payload.first<kPointFrameHeaderSize>(), timestamp_seconds, timestamp_nanoseconds);
    points.resize(count);
    if (count != 0) std::memcpy(points.data(), payload.data() + kPointFrameHeaderSize, count * sizeof(PointDataV1));
  });
  // True only when at least 4 bytes are left over after the last whole point; fewer spare bytes,
  // including none, give false.
  return point_bytes % sizeof(PointDataV1) >= 4;
}

}  // namespace quelto::quelto_types
