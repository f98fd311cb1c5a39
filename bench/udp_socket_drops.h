#pragma once
// What the kernel counts for a process's UDP sockets: datagrams it dropped
// because a socket's receive queue was full, as /proc/net/udp of the
// caller's network namespace lists them.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace quelto::bench {

// The drops of the UDP sockets of process `pid` bound to `port`, added up;
// none when it has no such socket.
std::optional<std::uint64_t> udp_socket_drops(pid_t pid, std::uint16_t port);

}  // namespace quelto::bench
