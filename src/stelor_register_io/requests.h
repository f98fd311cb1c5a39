#pragma once
// The requests a RegisterIoHandle queues for the register-I/O actor, one
// kind per operation. Each carries its own reply channel back to the
// requester, except a raw packet, which nobody waits for. Descriptors are
// the static ones of the register catalogue (their names are not owned).

#include <cstdint>
#include <variant>
#include <vector>

#include "async/bounded_channel.h"
#include "async/one_shot.h"
#include "logging_utils/error.h"
#include "stelor_interface_contract/register_catalogue.h"
#include "stelor_register_io/host_clock.h"

namespace quelto::stelor_register_io {

using Bytes = std::vector<std::uint8_t>;

// A read and when it happened: just before the request that was answered
// went out, and just after its reply came in (0 while the host clock reads
// before the epoch).
struct TimedRead {
  Bytes payload;
  HostNanos t_send_ns = 0;
  HostNanos t_recv_ns = 0;
};

template <class T>
using ReplySender = async::OneShotSender<Result<T>>;

struct RegisterReadRequest {
  stelor_interface_contract::RegisterDescriptor reg;
  unsigned attempts;
  ReplySender<Bytes> reply;
};
struct TimedReadRequest {
  stelor_interface_contract::RegisterDescriptor reg;
  unsigned attempts;
  ReplySender<TimedRead> reply;
};
struct RegisterWriteRequest {
  stelor_interface_contract::RegisterDescriptor reg;
  Bytes value;
  ReplySender<void> reply;
};
struct RawRequest {
  Bytes packet;
};
struct RamReadRequest {
  stelor_interface_contract::RamDescriptor ram;
  std::uint16_t word_offset;
  std::uint16_t word_count;
  unsigned attempts;
  ReplySender<Bytes> reply;
};
struct RamWriteRequest {
  stelor_interface_contract::RamDescriptor ram;
  std::uint16_t word_offset;
  Bytes data;
  ReplySender<void> reply;
};

using Request = std::variant<RegisterReadRequest, TimedReadRequest, RegisterWriteRequest, RawRequest, RamReadRequest,
                             RamWriteRequest>;
using RequestSender = async::ChannelSender<Request>;
using RequestReceiver = async::ChannelReceiver<Request>;

}  // namespace quelto::stelor_register_io
