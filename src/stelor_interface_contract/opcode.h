#pragma once
// The packet opcode: which message a packet carries. Only the listed values
// are valid; the Other* values are carried but never interpreted by the host.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "logging_utils/error.h"

namespace quelto::stelor_interface_contract {

enum class Opcode : std::uint8_t {
  Other0 = 0,
  ReadRequest = 1,
  WriteRequest = 2,
  ResponseMessage = 3,
  PeaksMessage = 4,
  HeartbeatMessage = 5,
  SdlCommand = 6,
  McuBootimageWrite = 7,
  Other8 = 8,
  Other9 = 9,
  McuBootimageHostread = 10,
  QspiMailboxWrite = 11,
  DebugConfigMailboxWrite = 12,
  StelorWhoami = 13,
  Other44 = 44,
  Other45 = 45,
  Other46 = 46,
  Other128 = 128,
  Other137 = 137,
  Other173 = 173,
};

// Fails with "Invalid opcode: 0x2a" for a byte that is no opcode.
Result<Opcode> opcode_from_byte(std::uint8_t byte);

// The message kind's name ("PeaksMessage"; "OtherMessage" for the Other* values).
std::string_view message_kind_name(Opcode opcode);

// The exact payload size of a fixed-size kind; none for kinds of any size.
std::optional<std::size_t> fixed_payload_size(Opcode opcode);

}  // namespace quelto::stelor_interface_contract
