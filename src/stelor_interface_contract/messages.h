#pragma once
// Message: the decoded payload of one packet, a tagged union with one kind per
// opcode. The host interprets PeaksMessage, HeartbeatMessage and SdlCommand;
// every other kind is carried unchanged (byte-buffer kinds as owned copies,
// fixed-size kinds as opaque images of their exact size).

#include <cstdint>
#include <variant>
#include <vector>

#include "stelor_interface_contract/byte_image.h"
#include "stelor_interface_contract/heartbeat_message.h"
#include "stelor_interface_contract/peaks_message.h"
#include "stelor_interface_contract/sdl_command.h"

namespace quelto::stelor_interface_contract {

struct ReadRequest {
  std::vector<std::uint8_t> payload;
};
struct WriteRequest {
  std::vector<std::uint8_t> payload;
};
struct ResponseMessage {
  std::vector<std::uint8_t> payload;
};
// A fixed-size payload the host checks for size only; the tag keeps kinds of
// equal size apart.
template <std::size_t N, class Tag>
struct OpaqueMessage : ByteImage<N> {};
using McuBootimageWrite = OpaqueMessage<27, struct McuBootimageWriteTag>;
using McuBootimageHostread = OpaqueMessage<27, struct McuBootimageHostreadTag>;
using QspiMailboxWrite = OpaqueMessage<69, struct QspiMailboxWriteTag>;
using DebugConfigMailboxWrite = OpaqueMessage<39, struct DebugConfigMailboxWriteTag>;
using StelorWhoami = OpaqueMessage<22, struct StelorWhoamiTag>;
struct OtherMessage {
  std::uint8_t opcode = 0;
  std::vector<std::uint8_t> payload;
};

using Message = std::variant<ReadRequest, WriteRequest, ResponseMessage, PeaksMessage, HeartbeatMessage, SdlCommand,
                             McuBootimageWrite, McuBootimageHostread, QspiMailboxWrite, DebugConfigMailboxWrite,
                             StelorWhoami, OtherMessage>;

}  // namespace quelto::stelor_interface_contract
