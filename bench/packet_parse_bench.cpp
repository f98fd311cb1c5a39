// Parsing cost of the two data-plane datagrams: a peaks datagram (every ramp,
// 61,000 per second at line rate; budget under 50 ns) and a heartbeat turned
// into a sensor-state snapshot.

#include <benchmark/benchmark.h>

#include <vector>

#include "quelto_types/sensor_state_raw.h"
#include "stelor_interface_contract/stelor_udp_packet.h"

namespace {

using namespace quelto::stelor_interface_contract;

// Serialises a message under the given opcode with header byte 0 set, so parse() sees a complete
// datagram.
std::vector<std::uint8_t> datagram_of(Message message, Opcode opcode) {
  StelorUdpPacket packet{std::move(message), opcode, {}, 0};
  packet.header[0] = 0x34;
  return to_bytes(packet);
}

std::vector<std::uint8_t> peaks_datagram() {
  PeaksMessage peaks;
  peaks.set_timestamp(Timestamp(1'700'000'000, 5));
  peaks.set_ramp_counter(1234);
  // Each channel's second field differs (300 + channel), so no two channels carry the same peak.
  for (std::size_t channel = 0; channel < kChannelCount; ++channel) {
    peaks.set_peak(channel, {100, static_cast<std::uint16_t>(300 + channel), 1000, 4000, 1200});
  }
  return datagram_of(peaks, Opcode::PeaksMessage);
}

void BM_ParsePeaksDatagram(benchmark::State& state) {
  const auto datagram = peaks_datagram();
  // Each iteration parses the same prebuilt datagram; DoNotOptimize keeps the result from being
  // discarded.
  for (auto _ : state) {
    auto packet = parse(datagram);
    benchmark::DoNotOptimize(packet);
  }
  // One item per iteration, so the reported rate is datagrams per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParsePeaksDatagram);

void BM_HeartbeatToSnapshot(benchmark::State& state) {
  HeartbeatMessage heartbeat;
  // Byte i holds i mod 256, giving a fixed payload.
  for (std::size_t i = 0; i < heartbeat.bytes.size(); ++i) heartbeat.bytes[i] = static_cast<std::uint8_t>(i);
  const auto datagram = datagram_of(heartbeat, Opcode::HeartbeatMessage);
  for (auto _ : state) {
    auto packet = parse(datagram);
    // The datagram was built as a heartbeat, so the variant holds HeartbeatMessage; std::get would
    // throw otherwise.
    const auto& message = std::get<HeartbeatMessage>(packet->message);
    quelto::quelto_types::SensorStateRawV1 snapshot;
    // The timed work covers both the parse and a fresh snapshot's update in every iteration.
    snapshot.update_from_heartbeat(message, message.total_frame_count());
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeartbeatToSnapshot);

}  // namespace
