#pragma once
// Binding a new UDP socket: to the first of several resolved addresses that
// takes it, and, for a socket that talks to one peer, only to addresses of
// that peer's IP version, since a socket of one version cannot reach an
// address of the other. Pure functions of their arguments and the OS; any
// thread.

#include <sys/socket.h>

#include <span>
#include <vector>

#include "logging_utils/error.h"
#include "udp_base/file_descriptor.h"

namespace quelto::udp_base {

// A new UDP socket bound to the first of `addresses` that takes one (an
// address whose family has no socket, or that cannot be bound, passes to the
// next); the last failure when none does.
Result<FileDescriptor> bind_first(std::span<const sockaddr_storage> addresses);

// Those of `addresses` a socket talking to `peer` can bind, in order: the
// ones of the peer's IP version, and a wildcard of the other version
// ("0.0.0.0", "::") as the peer version's wildcard on the same port.
std::vector<sockaddr_storage> addresses_reaching(std::span<const sockaddr_storage> addresses,
                                                 const sockaddr_storage& peer);

// bind_first over addresses_reaching(`addresses`, `peer`); fails naming the
// peer when no address is of its IP version.
Result<FileDescriptor> bind_first_reaching(std::span<const sockaddr_storage> addresses, const sockaddr_storage& peer);

}  // namespace quelto::udp_base
