#pragma once
// The sensor's sockets: binding (loopback only unless external addresses are
// allowed), the push destination its register names, and sending a burst of
// pushed datagrams with one sendmmsg.

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "logging_utils/error.h"
#include "stelor_sim/pushed_datagram.h"
#include "udp_base/file_descriptor.h"

namespace quelto::stelor_sim {

bool is_loopback(const sockaddr_in& address);
bool is_multicast(const sockaddr_in& address);

// A non-blocking UDP socket bound to `address` ("ip:port").
Result<udp_base::FileDescriptor> bind_control_socket(const std::string& address, bool allow_external);
// The pushing socket; multicast leaves through the loopback interface unless
// external addresses are allowed.
Result<udp_base::FileDescriptor> open_data_socket(bool allow_external);

// Where the stream goes: push_dest_ip 0 sends back to the last control
// sender (or, before any, to `initial`), anything else to that multicast
// group; always at `data_port` except for the initial destination's own port.
std::optional<sockaddr_in> push_destination(std::uint32_t push_dest_ip, const std::optional<sockaddr_in>& last_sender,
                                            const std::optional<sockaddr_in>& initial, std::uint16_t data_port);

// Sends every datagram to `destination`; returns how many went out.
std::size_t send_datagrams(const udp_base::FileDescriptor& socket, const sockaddr_in& destination,
                           std::span<const PushedDatagram> datagrams);

std::string address_text(const sockaddr_in& address);

}  // namespace quelto::stelor_sim
