/*
 * Creates a fixed-destination sending socket and sends on it. `create` parses the target or group
 * as a literal "ip:port" and binds a socket through `bind_first_reaching` so that it matches the
 * destination. For multicast it also requires IPv4 and sets the TTL. The destination and a
 * multicast flag are kept for `send`, which passes that destination to `sendto` on every call.
 */
#include "udp_base/udp_sender.h"

#include <netinet/in.h>

#include <cerrno>

#include "udp_base/bound_socket.h"
#include "udp_base/socket_address.h"

namespace quelto::udp_base {
namespace {

// Bound to `bind_addr`, of the IP version of `destination`.
Result<FileDescriptor> bound_socket(const std::string& bind_addr, const sockaddr_storage& destination) {
  // `bind_addr` must be a numeric literal; the one parsed address is handed on as a span of one.
  const auto address = parse_socket_address(bind_addr);
  if (!address) return std::unexpected(address.error());
  return bind_first_reaching(std::span(&*address, 1), destination);
}

}  // namespace

Result<UdpSender> UdpSender::create(const UdpSenderConfig& config) {
  UdpSender sender;
  if (const auto* unicast = std::get_if<UnicastSenderConfig>(&config)) {
    const auto target = parse_socket_address(unicast->target_addr);
    if (!target) return std::unexpected(target.error());
    auto fd = bound_socket(unicast->bind_addr, *target);
    if (!fd) return std::unexpected(fd.error());
    sender.fd_ = std::move(*fd);
    sender.destination_ = *target;
    return sender;
  }

  const auto& multicast = std::get<MulticastSenderConfig>(config);
  const auto group = parse_socket_address(multicast.group_addr);
  if (!group) return std::unexpected(group.error());
  // An IPv6 group such as "[ff02::1]:5678" parses but is refused here.
  if (group->ss_family != AF_INET) return fail("Multicast requires IPv4 address");
  auto fd = bound_socket(multicast.bind_addr, *group);
  if (!fd) return std::unexpected(fd.error());
  const int ttl = static_cast<int>(multicast.ttl);
  if (::setsockopt(fd->get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
    return std::unexpected(os_error(errno));
  }
  // The sender takes the socket only once the TTL is applied, so a failed `setsockopt` returns
  // before anything is stored.
  sender.fd_ = std::move(*fd);
  sender.destination_ = *group;
  sender.multicast_ = true;
  return sender;
}

Result<std::size_t> UdpSender::send(std::span<const std::uint8_t> datagram) {
  for (;;) {
    const ssize_t sent = ::sendto(fd_.get(), datagram.data(), datagram.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&destination_), address_length(destination_));
    // For UDP the count is normally the whole datagram and is returned as is.
    if (sent >= 0) return static_cast<std::size_t>(sent);
    // A send interrupted by a signal is retried with the same datagram.
    if (errno == EINTR) continue;
    // The OS reports an earlier datagram's ICMP unreachable on this call; a
    // unicast sender to a peer not yet listening carries on.
    if (errno == ECONNREFUSED && !multicast_) return datagram.size();
    return std::unexpected(os_error(errno));
  }
}

}  // namespace quelto::udp_base
