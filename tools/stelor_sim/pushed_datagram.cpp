/*
 * Builds a pushed packet in place: the header zeroed apart from the opcode byte and seq, the
 * payload after it, then a CRC-16/XMODEM over header and payload as the trailer, with size
 * counting all three.
 */
#include "stelor_sim/pushed_datagram.h"

#include <algorithm>
#include <cstring>

#include "stelor_interface_contract/byte_image.h"
#include "stelor_interface_contract/crc16.h"
#include "stelor_interface_contract/stelor_udp_packet.h"

namespace quelto::stelor_sim {

using namespace stelor_interface_contract;

void PushedDatagram::encode(Opcode kind, std::uint16_t seq, std::span<const std::uint8_t> payload) {
  opcode = kind;
  // The header fields after seq mean nothing on pushed packets: zeros.
  std::fill(bytes.begin(), bytes.begin() + kPacketHeaderSize, std::uint8_t{0});
  bytes[0] = static_cast<std::uint8_t>(kind);
  store_le(bytes.data() + 1, seq);
  std::memcpy(bytes.data() + kPacketHeaderSize, payload.data(), payload.size());
  const std::size_t covered = kPacketHeaderSize + payload.size();
  // Example: a 280-byte heartbeat payload gives covered 291 and size 293, the whole buffer.
  store_le(bytes.data() + covered, crc16_xmodem({bytes.data(), covered}));
  size = covered + kPacketCrcSize;
}

}  // namespace quelto::stelor_sim
