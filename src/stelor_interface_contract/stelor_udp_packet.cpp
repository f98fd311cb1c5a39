/*
 * Decodes sensor datagrams and builds the host's request packets in one wire layout. parse goes
 * through parse_into, which checks the minimum size and the opcode, decodes the bytes between the
 * 11-byte header and the 2-byte trailer into the packet's Message, and only then stores the
 * opcode, the header and the received CRC. Fixed-image kinds must match their image size exactly,
 * while requests, responses and unrecognised opcodes keep their bytes in a vector. Building always
 * runs start_packet, then appends the payload, then calls append_crc, because the CRC covers every
 * byte before it.
 */
#include "stelor_interface_contract/stelor_udp_packet.h"

#include <cstring>

#include "stelor_interface_contract/crc16.h"

namespace quelto::stelor_interface_contract {
namespace {

template <class Image>
Result<void> decode_fixed(Opcode opcode, std::span<const std::uint8_t> payload, Message& message) {
  // For example, an SdlCommand payload must be exactly 9 bytes.
  if (payload.size() != Image::kSize) {
    return fail("Payload size mismatch for {}: expected {} bytes, got {}", message_kind_name(opcode), Image::kSize,
                payload.size());
  }
  // emplace replaces whatever alternative the message held before, and assign copies the payload
  // into the fixed image.
  message.emplace<Image>().assign(payload);
  return {};
}

std::vector<std::uint8_t> copy_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

std::span<const std::uint8_t> payload_of(const Message& message) {
  return std::visit(
      [](const auto& kind) -> std::span<const std::uint8_t> {
        // Byte-buffer kinds expose a payload vector, while fixed images expose their bytes array.
        if constexpr (requires { kind.payload; }) {
          return kind.payload;
        } else {
          return kind.bytes;
        }
      },
      message);
}

// Starts a host-built packet: opcode, the ten header fields, and room for the
// payload and the CRC.
std::vector<std::uint8_t> start_packet(Opcode opcode, std::uint16_t seq, std::uint16_t width_bits, std::uint8_t target,
                                       std::uint16_t address, std::uint16_t count, std::size_t payload_size) {
  // The vector is sized to the header so the indexed writes below land in it. The reserve covers
  // the payload and CRC that come next, so the appends do not reallocate.
  std::vector<std::uint8_t> packet(kPacketHeaderSize);
  packet.reserve(kPacketHeaderSize + payload_size + kPacketCrcSize);
  packet[0] = static_cast<std::uint8_t>(opcode);
  store_le(packet.data() + 1, seq);
  packet[3] = 0;  // reserved
  store_le(packet.data() + 4, width_bits);
  packet[6] = target;
  store_le(packet.data() + 7, address);
  store_le(packet.data() + 9, count);
  return packet;
}

void append_crc(std::vector<std::uint8_t>& packet) {
  // Computed over the opcode, header and payload, so it has to run after the payload is appended.
  // It is stored low byte first.
  const std::uint16_t crc = crc16_xmodem(packet);
  packet.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  packet.push_back(static_cast<std::uint8_t>(crc >> 8));
}

// Decodes straight into the packet's message, so the hot path copies the
// payload exactly once.
Result<void> decode_payload(Opcode opcode, std::span<const std::uint8_t> payload, Message& message) {
  switch (opcode) {
    case Opcode::ReadRequest: message = ReadRequest{copy_of(payload)}; return {};
    case Opcode::WriteRequest: message = WriteRequest{copy_of(payload)}; return {};
    case Opcode::ResponseMessage: message = ResponseMessage{copy_of(payload)}; return {};
    case Opcode::PeaksMessage: return decode_fixed<PeaksMessage>(opcode, payload, message);
    case Opcode::HeartbeatMessage: return decode_fixed<HeartbeatMessage>(opcode, payload, message);
    case Opcode::SdlCommand: return decode_fixed<SdlCommand>(opcode, payload, message);
    case Opcode::McuBootimageWrite: return decode_fixed<McuBootimageWrite>(opcode, payload, message);
    case Opcode::McuBootimageHostread: return decode_fixed<McuBootimageHostread>(opcode, payload, message);
    case Opcode::QspiMailboxWrite: return decode_fixed<QspiMailboxWrite>(opcode, payload, message);
    case Opcode::DebugConfigMailboxWrite: return decode_fixed<DebugConfigMailboxWrite>(opcode, payload, message);
    case Opcode::StelorWhoami: return decode_fixed<StelorWhoami>(opcode, payload, message);
    // Keeps the raw opcode byte so the packet can still be re-serialised.
    default: message = OtherMessage{static_cast<std::uint8_t>(opcode), copy_of(payload)}; return {};
  }
}

Result<void> parse_into(std::span<const std::uint8_t> datagram, StelorUdpPacket& packet) {
  if (datagram.size() < kMinPacketSize) {
    return fail("Packet too small: expected at least {} bytes, got {}", kMinPacketSize, datagram.size());
  }
  const auto opcode = opcode_from_byte(datagram[0]);
  // A byte with no Opcode ends parsing with that conversion's error.
  if (!opcode) return std::unexpected(opcode.error());
  auto decoded =
      decode_payload(*opcode, datagram.subspan(kPacketHeaderSize, datagram.size() - kMinPacketSize), packet.message);
  // On failure the opcode, header and CRC fields are left unwritten.
  if (!decoded) return decoded;
  packet.opcode = *opcode;
  std::memcpy(packet.header.data(), datagram.data() + 1, packet.header.size());
  // The last two bytes are read as the CRC and kept without being compared against a computed CRC.
  packet.crc = load_le<std::uint16_t>(&datagram[datagram.size() - 2]);
  return {};
}

}  // namespace

Result<Message> parse_message_payload(Opcode opcode, std::span<const std::uint8_t> payload) {
  // Constructed holding a default Message so decode_payload can write straight into it.
  Result<Message> message(std::in_place);
  if (auto decoded = decode_payload(opcode, payload, *message); !decoded) message = std::unexpected(decoded.error());
  return message;
}

Result<StelorUdpPacket> parse(std::span<const std::uint8_t> datagram) {
  // One named result for every path lets the compiler build the packet in
  // the caller's storage instead of moving 300 bytes out.
  Result<StelorUdpPacket> result(std::in_place);
  if (auto parsed = parse_into(datagram, *result); !parsed) result = std::unexpected(std::move(parsed.error()));
  return result;
}

std::vector<std::uint8_t> to_bytes(const StelorUdpPacket& packet) {
  const auto payload = payload_of(packet.message);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kPacketHeaderSize + payload.size() + kPacketCrcSize);
  bytes.push_back(static_cast<std::uint8_t>(packet.opcode));
  // The stored header bytes are copied unchanged, so seq, width, target, address and count
  // round-trip. The CRC is recomputed rather than taken from packet.crc.
  bytes.insert(bytes.end(), packet.header.begin(), packet.header.end());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  append_crc(bytes);
  return bytes;
}

std::vector<std::uint8_t> build_register_read(const RegisterDescriptor& reg, std::uint16_t seq) {
  // A single register word with no payload: count 1 and payload size 0.
  auto packet = start_packet(Opcode::ReadRequest, seq, reg.width_bits, reg.target, reg.address, 1, 0);
  append_crc(packet);
  return packet;
}

Result<std::vector<std::uint8_t>> build_register_write(const RegisterDescriptor& reg,
                                                       std::span<const std::uint8_t> value, std::uint16_t seq) {
  // The value must be exactly one register word, for example 2 bytes for a 16-bit register.
  if (value.size() != reg.word_bytes()) {
    return fail("build_register_write: value is {} bytes but register is {}-bit ({} bytes)", value.size(),
                reg.width_bits, reg.word_bytes());
  }
  auto packet = start_packet(Opcode::WriteRequest, seq, reg.width_bits, reg.target, reg.address, 1, value.size());
  packet.insert(packet.end(), value.begin(), value.end());
  // Because the value is least significant byte first, the last byte holds the top bits. At 12
  // bits, used_bits is 4 and that byte is masked with 0x0F; at 16 bits no mask is applied.
  if (const unsigned used_bits = reg.width_bits % 8; used_bits != 0) {
    packet.back() &= static_cast<std::uint8_t>((1u << used_bits) - 1);
  }
  append_crc(packet);
  return packet;
}

std::vector<std::uint8_t> build_ram_read(const RamDescriptor& ram, std::uint16_t word_offset, std::uint16_t word_count,
                                         std::uint16_t seq) {
  auto packet = start_packet(Opcode::ReadRequest, seq, ram.word_width_bits, ram.ram_id, word_offset, word_count, 0);
  append_crc(packet);
  return packet;
}

Result<std::vector<std::uint8_t>> build_ram_write(const RamDescriptor& ram, std::uint16_t word_offset,
                                                  std::span<const std::uint8_t> words, std::uint16_t seq) {
  std::size_t word_count = 0;
  // With a word width of 0, no division is done and the count field stays 0.
  if (ram.word_width_bits != 0) {
    const std::size_t word_bytes = ram.word_bytes();
    if (words.size() % word_bytes != 0) {
      return fail("build_ram_write: words length {} is not a multiple of word_bytes {}", words.size(), word_bytes);
    }
    word_count = words.size() / word_bytes;
    // The count header field is u16, so at most 65535 words fit.
    if (word_count > 0xFFFF) return fail("build_ram_write: word count {} overflows u16", word_count);
  }
  auto packet = start_packet(Opcode::WriteRequest, seq, ram.word_width_bits, ram.ram_id, word_offset,
                             static_cast<std::uint16_t>(word_count), words.size());
  packet.insert(packet.end(), words.begin(), words.end());
  append_crc(packet);
  return packet;
}

std::vector<std::uint8_t> build_sdl_command_packet(const SdlCommand& command, std::uint16_t seq) {
  // Width 8, target 1, address 0, and a count and payload of 9 give 11 + 9 + 2 = 22 bytes.
  auto packet = start_packet(Opcode::SdlCommand, seq, 8, 1, 0, SdlCommand::kSize, SdlCommand::kSize);
  packet.insert(packet.end(), command.bytes.begin(), command.bytes.end());
  append_crc(packet);
  return packet;
}

}  // namespace quelto::stelor_interface_contract
