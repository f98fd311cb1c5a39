#pragma once
// The packet that every exchange with the sensor uses, one per datagram:
//   0 opcode  1 seq u16  3 reserved  4 width_bits u16  6 target  7 address u16
//   9 count u16  11 payload (n bytes)  11+n CRC-16/XMODEM, low byte first.
// parse() decodes a datagram (the trailer is kept, not checked); to_bytes()
// serialises with a fresh CRC; the builders make the host's register, RAM and
// SDL requests. All functions are pure and callable from any thread.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "logging_utils/error.h"
#include "stelor_interface_contract/messages.h"
#include "stelor_interface_contract/opcode.h"
#include "stelor_interface_contract/register_catalogue.h"

namespace quelto::stelor_interface_contract {

inline constexpr std::size_t kPacketHeaderSize = 11;
inline constexpr std::size_t kPacketCrcSize = 2;
inline constexpr std::size_t kMinPacketSize = kPacketHeaderSize + kPacketCrcSize;

struct StelorUdpPacket {
  Message message;
  Opcode opcode = Opcode::Other0;
  // The ten header bytes after the opcode, as on the wire, so that a parsed
  // packet serialises back to the same header.
  std::array<std::uint8_t, 10> header{};
  // The trailer as received.
  std::uint16_t crc = 0;

  std::uint16_t seq() const { return load_le<std::uint16_t>(header.data()); }
  std::uint16_t width_bits() const { return load_le<std::uint16_t>(header.data() + 3); }
  std::uint8_t target() const { return header[5]; }
  std::uint16_t address() const { return load_le<std::uint16_t>(header.data() + 6); }
  std::uint16_t count() const { return load_le<std::uint16_t>(header.data() + 8); }
};

// Copies the payload once; allocates only for the byte-buffer kinds.
Result<StelorUdpPacket> parse(std::span<const std::uint8_t> datagram);
Result<Message> parse_message_payload(Opcode opcode, std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> to_bytes(const StelorUdpPacket& packet);

// Each builder returns a buffer of exactly the packet's size.
std::vector<std::uint8_t> build_register_read(const RegisterDescriptor& reg, std::uint16_t seq);
// The value is least significant byte first; unused high bits of a partial
// last byte are cleared.
Result<std::vector<std::uint8_t>> build_register_write(const RegisterDescriptor& reg,
                                                       std::span<const std::uint8_t> value, std::uint16_t seq);
std::vector<std::uint8_t> build_ram_read(const RamDescriptor& ram, std::uint16_t word_offset, std::uint16_t word_count,
                                         std::uint16_t seq);
Result<std::vector<std::uint8_t>> build_ram_write(const RamDescriptor& ram, std::uint16_t word_offset,
                                                  std::span<const std::uint8_t> words, std::uint16_t seq);
// The 22-byte opcode-6 packet carrying an SDL command.
std::vector<std::uint8_t> build_sdl_command_packet(const SdlCommand& command, std::uint16_t seq);

}  // namespace quelto::stelor_interface_contract
