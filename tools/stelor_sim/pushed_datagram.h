#pragma once
// A datagram the sensor pushes (peaks or heartbeat), built in place: the
// 11-byte header with the opcode and the kind's running seq, the payload and
// the CRC trailer, in a fixed buffer so the stream allocates nothing.

#include <array>
#include <cstdint>
#include <span>

#include "stelor_interface_contract/opcode.h"

namespace quelto::stelor_sim {

// A heartbeat packet: header, 280-byte payload, trailer.
inline constexpr std::size_t kMaxPushedDatagram = 293;

struct PushedDatagram {
  std::array<std::uint8_t, kMaxPushedDatagram> bytes{};
  std::size_t size = 0;
  stelor_interface_contract::Opcode opcode = stelor_interface_contract::Opcode::PeaksMessage;

  std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
  // Precondition: payload.size() + 13 <= kMaxPushedDatagram.
  void encode(stelor_interface_contract::Opcode kind, std::uint16_t seq, std::span<const std::uint8_t> payload);
};

}  // namespace quelto::stelor_sim
