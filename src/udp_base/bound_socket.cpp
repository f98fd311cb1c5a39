/*
 * Implements the binding helpers. bind_first tries each address in order: it opens a datagram
 * socket of that address's family and binds it, returning the first success and keeping the last
 * errno otherwise. addresses_reaching keeps the addresses of the peer's family and rewrites
 * wildcards of the other family as the peer family's wildcard on the same port.
 * bind_first_reaching chains the two.
 */
#include "udp_base/bound_socket.h"

#include <netinet/in.h>

#include <cerrno>
#include <optional>

#include "udp_base/socket_address.h"

namespace quelto::udp_base {
namespace {

bool is_wildcard(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    // The comparison is done in network byte order, as the address stores it.
    return reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr == htonl(INADDR_ANY);
  }
  if (address.ss_family == AF_INET6) {
    const in6_addr& host = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    return IN6_IS_ADDR_UNSPECIFIED(&host);
  }
  return false;
}

std::uint16_t port_of(const sockaddr_storage& address) {
  // The port is returned in network byte order, as stored, and wildcard takes it in that form, so
  // no conversion is needed between them.
  return address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                       : reinterpret_cast<const sockaddr_in&>(address).sin_port;
}

// The wildcard of `family` on `port` (in network order).
sockaddr_storage wildcard(sa_family_t family, std::uint16_t port) {
  // Zero-initialising leaves every other field, such as IPv6 flow info and scope, at zero.
  sockaddr_storage address{};
  if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = port;
    v6.sin6_addr = in6addr_any;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_port = port;
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
  }
  return address;
}

}  // namespace

Result<FileDescriptor> bind_first(std::span<const sockaddr_storage> addresses) {
  std::optional<Error> last_error;
  for (const sockaddr_storage& address : addresses) {
    // A socket whose bind fails is closed by FileDescriptor when fd leaves scope before the next
    // attempt.
    FileDescriptor fd(::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
      last_error = os_error(errno);
      continue;
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), address_length(address)) == 0) return fd;
    last_error = os_error(errno);
  }
  // The fallback message only appears when `addresses` is empty, that is, when nothing was
  // attempted.
  return std::unexpected(last_error.value_or(Error("could not resolve to any addresses")));
}

std::vector<sockaddr_storage> addresses_reaching(std::span<const sockaddr_storage> addresses,
                                                 const sockaddr_storage& peer) {
  std::vector<sockaddr_storage> reaching;
  for (const sockaddr_storage& address : addresses) {
    if (address.ss_family == peer.ss_family) {
      reaching.push_back(address);
    } else if (is_wildcard(address)) {
      reaching.push_back(wildcard(peer.ss_family, port_of(address)));
    }
  }
  return reaching;
}

Result<FileDescriptor> bind_first_reaching(std::span<const sockaddr_storage> addresses, const sockaddr_storage& peer) {
  const auto reaching = addresses_reaching(addresses, peer);
  // This is checked here so the error can name the peer; an empty list passed to bind_first would
  // only give its generic message.
  if (reaching.empty()) return fail("no bind address is of the IP version of {}", address_text(peer));
  return bind_first(reaching);
}

}  // namespace quelto::udp_base
