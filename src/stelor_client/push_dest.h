#pragma once
// The push destination: where the sensor sends its stream, told once by a
// primary client at start through the register network.push_dest_ip. The
// value 0 means "back to the host that talked to you last" (unicast); a
// multicast group's address, first octet most significant, sends to that
// group. The register takes 4 little-endian bytes, so a group's octets
// travel in reverse order (239.255.48.84 goes out as 54 30 FF EF).
// Functions callable from any thread; the writer runs on a client's runtime.

#include <array>
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "logging_utils/error.h"
#include "stelor_client/stream_transport.h"
#include "stelor_register_io/register_io.h"

namespace quelto::stelor_client {

// 0 for Unicast; for Multicast, `group_addr` as an IPv4 number. Fails with
// "invalid push destination IP '{group_addr}'", caused by the parse failure.
Result<std::uint32_t> push_destination_value(StreamTransport transport, std::string_view group_addr);

// The register's bytes for `value`, least significant first.
std::array<std::uint8_t, 4> push_destination_bytes(std::uint32_t value);

// One write of `value` through the actor; a failure is logged as a warning
// and not retried. The task body of the push-destination writer.
asio::awaitable<void> write_push_destination(stelor_register_io::RegisterIoHandle handle, std::uint32_t value);

// A start's step: computes the value and starts the writer on `executor`
// without waiting for it, and returns the value; a group that is not an IPv4
// address is logged as a warning and nothing is written (none).
std::optional<std::uint32_t> start_push_destination(const asio::any_io_executor& executor,
                                                    stelor_register_io::RegisterIoHandle handle,
                                                    StreamTransport transport, std::string_view group_addr);

}  // namespace quelto::stelor_client
