// Fuzz target: one datagram from the sensor or to it, through the packet
// parser and every decoder of what it carries. A packet that parses must
// serialise back to the same bytes with a fresh trailer; a heartbeat becomes
// a snapshot and its physical view; peaks entries are decoded as the
// pipeline decodes them; an SDL command is rendered and judged; a read reply
// is read as a number the way time sync reads the sensor clock.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "quelto_types/sensor_state.h"
#include "stelor_dsp/peak_pair_block.h"
#include "stelor_dsp/processed_peak.h"
#include "stelor_interface_contract/crc16.h"
#include "stelor_interface_contract/stelor_udp_packet.h"
#include "stelor_sdl/sdl_validation.h"
#include "stelor_time_sync/convert.h"

namespace {

using namespace quelto;
using namespace quelto::stelor_interface_contract;

void check_round_trip(std::span<const std::uint8_t> datagram, const StelorUdpPacket& packet) {
  const auto bytes = to_bytes(packet);
  FUZZ_CHECK(bytes.size() == datagram.size(), "a parsed packet serialises to its own length");
  const std::size_t body = bytes.size() - kPacketCrcSize;
  FUZZ_CHECK(std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(body), datagram.begin()),
             "a parsed packet serialises to its own header and payload");
  FUZZ_CHECK(load_le<std::uint16_t>(bytes.data() + body) == crc16_xmodem(std::span(bytes).first(body)),
             "the serialised trailer is the CRC of the rest");
  FUZZ_CHECK(packet.crc == load_le<std::uint16_t>(datagram.data() + body), "the received trailer is kept");
}

void decode_peaks(const PeaksMessage& peaks) {
  const stelor_dsp::SnrGate gate{};
  for (std::size_t channel = 0; channel < kChannelCount; ++channel) {
    (void)stelor_dsp::process_peak(peaks.peak(channel), gate);
  }
  // The same message as both halves: whatever the pair check says, decoding
  // must hold up for any ramp count a heartbeat can announce.
  for (const std::uint32_t ramps : {0u, 64u, 2720u, 65536u}) {
    const auto block = stelor_dsp::PeakPairBlock::create(peaks, peaks, ramps, gate);
    FUZZ_CHECK(!block.is_consistent_pair(), "a message cannot pair with itself");
  }
}

void decode_sdl_command(const SdlCommand& command) {
  (void)command.to_string();
  (void)command.req_state();
  (void)command.ramp_length();
  (void)stelor_sdl::validate_sdl_command(command);
}

void decode_heartbeat(const HeartbeatMessage& heartbeat) {
  quelto_types::SensorStateRawV1 snapshot;
  snapshot.update_from_heartbeat(heartbeat, heartbeat.total_frame_count());
  FUZZ_CHECK(snapshot.total_frame_count() == heartbeat.total_frame_count(), "the snapshot keeps the frame count");
  const auto state = quelto_types::SensorState::from_raw(snapshot);
  FUZZ_CHECK(state.peaks_per_frame % 32 == 0, "frames are whole ramp groups");
  (void)state.sdl.to_string();
  (void)state.device.device_id_string();
  (void)state.device.fpga_version();
  (void)state.device.mcu_version();
  (void)state.is_linearization_settling();
  if (const auto command = state.to_sdl_command()) {
    FUZZ_CHECK(snapshot.matches_command(*command), "the command a heartbeat reports running matches it");
  }
  decode_sdl_command(snapshot.sdl_state().command_image());
  decode_peaks(heartbeat.embedded_peaks());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);
  (void)opcode_from_byte(size > 0 ? data[0] : 0);
  const auto packet = parse(datagram);
  if (!packet) {
    FUZZ_CHECK(!packet.error().to_string().empty(), "a refused packet says why");
    return 0;
  }
  check_round_trip(datagram, *packet);
  (void)message_kind_name(packet->opcode);
  std::visit(
      [](const auto& message) {
        using Kind = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<Kind, PeaksMessage>) {
          decode_peaks(message);
        } else if constexpr (std::is_same_v<Kind, HeartbeatMessage>) {
          decode_heartbeat(message);
        } else if constexpr (std::is_same_v<Kind, SdlCommand>) {
          decode_sdl_command(message);
        } else if constexpr (std::is_same_v<Kind, ResponseMessage>) {
          (void)stelor_time_sync::le_bytes_to_u128(message.payload);
        }
      },
      packet->message);
  return 0;
}
