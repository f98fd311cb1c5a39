#pragma once
// Loopback addresses and ports for tests that wire sockets together, and a
// way to reach a socket the library opened, to provoke errors on it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>

namespace quelto::test_support {

inline sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A UDP port on 127.0.0.1 that nobody listens on (bound, then closed
// again), below the kernel's ephemeral range: a port taken from that range
// could be handed straight on to any socket bound to port 0 meanwhile (the
// software sensor's, the client's), and the test's own bind would fail.
inline std::uint16_t free_loopback_port() {
  static std::minstd_rand pick(std::random_device{}());
  std::uniform_int_distribution<int> below_ephemeral(20000, 32767);
  for (;;) {
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto port = static_cast<std::uint16_t>(below_ephemeral(pick));
    const sockaddr_in address = loopback(port);
    const bool free = ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (free) return port;
  }
}

// This process's descriptor of the socket bound to `port`, or -1.
inline int socket_bound_to(std::uint16_t port) {
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
        ntohs(address.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

// Makes the socket of this process bound to `port` report ICMP errors, then
// provokes one: a datagram from it to a closed loopback port comes back
// refused, and its next receive fails. False when there is no such socket.
// It works through a duplicate of the owner's descriptor, taken before the
// send: the owner closes its own once the error has ended its task, and this
// thread sends and closes only the duplicate (the kernel orders the dup before
// that close, which the thread sanitizer cannot see: tests/tsan.supp).
inline bool provoke_receive_error(std::uint16_t port) {
  const int owned = socket_bound_to(port);
  if (owned < 0) return false;
  const int socket = ::dup(owned);
  if (socket < 0) return false;
  const int on = 1;
  const sockaddr_in refused = loopback(free_loopback_port());
  const bool sent = ::setsockopt(socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0 &&
                    ::sendto(socket, "x", 1, 0, reinterpret_cast<const sockaddr*>(&refused), sizeof refused) == 1;
  ::close(socket);
  return sent;
}

}  // namespace quelto::test_support
