#pragma once
// Sensor datagrams for tests: peaks and heartbeats with chosen sequence
// numbers, ramp counters and SDL settings, as the sensor would send them.

#include <cstdint>
#include <vector>

#include "stelor_interface_contract/stelor_udp_packet.h"

namespace quelto::test_support {

using stelor_interface_contract::HeartbeatMessage;
using stelor_interface_contract::Opcode;
using stelor_interface_contract::PeaksMessage;

inline std::vector<std::uint8_t> datagram_of(stelor_interface_contract::Message message, Opcode opcode,
                                             std::uint16_t seq) {
  stelor_interface_contract::StelorUdpPacket packet{std::move(message), opcode, {}, 0};
  stelor_interface_contract::store_le(packet.header.data(), seq);
  return to_bytes(packet);
}

inline PeaksMessage peaks_with_ramp(std::uint16_t ramp_counter) {
  PeaksMessage peaks;
  peaks.set_timestamp(stelor_interface_contract::Timestamp(1'700'000'000, ramp_counter));
  peaks.set_ramp_counter(ramp_counter);
  peaks.set_chirp_direction(ramp_counter % 2);
  return peaks;
}

inline std::vector<std::uint8_t> peaks_datagram(std::uint16_t seq, std::uint16_t ramp_counter) {
  return datagram_of(peaks_with_ramp(ramp_counter), Opcode::PeaksMessage, seq);
}

// A heartbeat of a sensor streaming at `frame_rate_code` (0.5 fps units),
// sent on ramp `ramp_counter` of frame `frame_count`.
inline HeartbeatMessage heartbeat_with(std::uint8_t frame_rate_code, std::uint64_t frame_count,
                                       std::uint16_t ramp_counter = 0) {
  namespace hb = stelor_interface_contract::heartbeat_offsets;
  HeartbeatMessage heartbeat;
  heartbeat.bytes[hb::kSdlBlock] = 7;  // PointCloud
  heartbeat.bytes[hb::kSdlBlock + 1] = frame_rate_code;
  heartbeat.set<std::uint16_t>(hb::kSdlBlock + 2, 450);
  heartbeat.bytes[hb::kSdlBlock + 8] = 3;
  heartbeat.set<std::uint64_t>(hb::kTotalFrameCount, frame_count);
  heartbeat.set_embedded_peaks(peaks_with_ramp(ramp_counter));
  return heartbeat;
}

inline std::vector<std::uint8_t> heartbeat_datagram(std::uint16_t seq, std::uint8_t frame_rate_code,
                                                    std::uint64_t frame_count, std::uint16_t ramp_counter = 0) {
  return datagram_of(heartbeat_with(frame_rate_code, frame_count, ramp_counter), Opcode::HeartbeatMessage, seq);
}

}  // namespace quelto::test_support
