/*
 * Validates opcode bytes against a fixed list and maps each opcode to its message kind's name and,
 * for fixed-size kinds, its exact payload length. A 256-entry table is built at compile time from
 * the list, so the validity check is one lookup. Adding an enumerator therefore needs an entry in
 * kValidOpcodes as well as in the enum, or opcode_from_byte will reject it.
 */
#include "stelor_interface_contract/opcode.h"

#include <array>

namespace quelto::stelor_interface_contract {
namespace {

constexpr Opcode kValidOpcodes[] = {
    Opcode::Other0,
    Opcode::ReadRequest,
    Opcode::WriteRequest,
    Opcode::ResponseMessage,
    Opcode::PeaksMessage,
    Opcode::HeartbeatMessage,
    Opcode::SdlCommand,
    Opcode::McuBootimageWrite,
    Opcode::Other8,
    Opcode::Other9,
    Opcode::McuBootimageHostread,
    Opcode::QspiMailboxWrite,
    Opcode::DebugConfigMailboxWrite,
    Opcode::StelorWhoami,
    Opcode::Other44,
    Opcode::Other45,
    Opcode::Other46,
    Opcode::Other128,
    Opcode::Other137,
    Opcode::Other173,
};

constexpr std::array<bool, 256> make_validity() {
  std::array<bool, 256> valid{};
  // Every other index stays false from the value-initialised array.
  for (Opcode opcode : kValidOpcodes) valid[static_cast<std::uint8_t>(opcode)] = true;
  return valid;
}

constexpr auto kValid = make_validity();

}  // namespace

Result<Opcode> opcode_from_byte(std::uint8_t byte) {
  // Any byte absent from kValidOpcodes fails: 42 gives "Invalid opcode: 0x2a", while 44 passes as
  // Other44.
  if (!kValid[byte]) return fail("Invalid opcode: {:#04x}", byte);
  return static_cast<Opcode>(byte);
}

std::string_view message_kind_name(Opcode opcode) {
  switch (opcode) {
    case Opcode::ReadRequest: return "ReadRequest";
    case Opcode::WriteRequest: return "WriteRequest";
    case Opcode::ResponseMessage: return "ResponseMessage";
    case Opcode::PeaksMessage: return "PeaksMessage";
    case Opcode::HeartbeatMessage: return "HeartbeatMessage";
    case Opcode::SdlCommand: return "SdlCommand";
    case Opcode::McuBootimageWrite: return "McuBootimageWrite";
    case Opcode::McuBootimageHostread: return "McuBootimageHostread";
    case Opcode::QspiMailboxWrite: return "QspiMailboxWrite";
    case Opcode::DebugConfigMailboxWrite: return "DebugConfigMailboxWrite";
    case Opcode::StelorWhoami: return "StelorWhoami";
    // Every Other* value, and any unlisted value cast to Opcode, lands here.
    default: return "OtherMessage";
  }
}

std::optional<std::size_t> fixed_payload_size(Opcode opcode) {
  switch (opcode) {
    // These lengths equal the ByteImage sizes of the matching types, and assign requires exactly
    // that many bytes, so each must change together with its type.
    case Opcode::PeaksMessage: return 147;
    case Opcode::HeartbeatMessage: return 280;
    case Opcode::SdlCommand: return 9;
    case Opcode::McuBootimageWrite: return 27;
    case Opcode::McuBootimageHostread: return 27;
    case Opcode::QspiMailboxWrite: return 69;
    case Opcode::DebugConfigMailboxWrite: return 39;
    case Opcode::StelorWhoami: return 22;
    // ReadRequest, WriteRequest, ResponseMessage and every Other* kind take payloads of any
    // length.
    default: return std::nullopt;
  }
}

}  // namespace quelto::stelor_interface_contract
