/*
 * Opens the simulated sensor's two IPv4 UDP sockets, picks where its pushed stream goes, and sends
 * batches of datagrams with sendmmsg, at most kMaxBurst per call. The control socket is bound and
 * non-blocking, while the data socket is left unbound. Without allow_external, non-loopback
 * control addresses are refused and multicast is kept on loopback. Failures come back as Result
 * values that carry errno through os_error.
 */
#include "stelor_sim/sim_sockets.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "udp_base/socket_address.h"

namespace quelto::stelor_sim {
namespace {

// Upper bound on datagrams per sendmmsg call; it also sizes the header and iovec arrays that
// send_datagrams keeps on the stack.
constexpr std::size_t kMaxBurst = 64;

Result<void> set_option(const udp_base::FileDescriptor& fd, int level, int name, const void* value, socklen_t length) {
  if (::setsockopt(fd.get(), level, name, value, length) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace

bool is_loopback(const sockaddr_in& address) { return (ntohl(address.sin_addr.s_addr) >> 24) == 127; }

bool is_multicast(const sockaddr_in& address) { return (ntohl(address.sin_addr.s_addr) >> 28) == 0xE; }

std::string address_text(const sockaddr_in& address) {
  sockaddr_storage storage{};
  std::memcpy(&storage, &address, sizeof address);
  return udp_base::address_text(storage);
}

Result<udp_base::FileDescriptor> bind_control_socket(const std::string& address, bool allow_external) {
  const auto parsed = udp_base::parse_socket_address(address);
  if (!parsed) return std::unexpected(Error(fmt::format("invalid control address '{}'", address), parsed.error()));
  if (parsed->ss_family != AF_INET) return fail("the control address '{}' is not IPv4", address);
  sockaddr_in bound{};
  // The family check above ensures the storage holds a sockaddr_in, so only its leading bytes are
  // copied.
  std::memcpy(&bound, &*parsed, sizeof bound);
  if (!allow_external && !is_loopback(bound)) {
    return fail("refusing to bind {}: not a loopback address (external addresses need allow_external)", address);
  }
  udp_base::FileDescriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return std::unexpected(os_error(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
    return std::unexpected(Error(fmt::format("binding {}", address), os_error(errno)));
  }
  return fd;
}

Result<udp_base::FileDescriptor> open_data_socket(bool allow_external) {
  udp_base::FileDescriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(os_error(errno));
  if (!allow_external) {
    // Without allow_external, multicast sends leave through the loopback interface, so a group
    // destination stays on this host.
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    if (auto set = set_option(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback); !set) {
      return std::unexpected(set.error());
    }
  }
  const int send_buffer = 4 * 1024 * 1024;
  // Best effort: a larger buffer only smooths bursts.
  (void)set_option(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
  return fd;
}

// Chooses in order: a nonzero push_dest_ip, then the last control sender's address at data_port,
// then initial unchanged with its own port; gives nullopt when none applies.
std::optional<sockaddr_in> push_destination(std::uint32_t push_dest_ip, const std::optional<sockaddr_in>& last_sender,
                                            const std::optional<sockaddr_in>& initial, std::uint16_t data_port) {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(data_port);
  if (push_dest_ip != 0) {
    destination.sin_addr.s_addr = htonl(push_dest_ip);
    return destination;
  }
  if (last_sender) {
    destination.sin_addr = last_sender->sin_addr;
    return destination;
  }
  return initial;
}

std::size_t send_datagrams(const udp_base::FileDescriptor& socket, const sockaddr_in& destination,
                           std::span<const PushedDatagram> datagrams) {
  std::array<mmsghdr, kMaxBurst> headers{};
  std::array<iovec, kMaxBurst> vectors{};
  std::size_t sent = 0;
  while (sent < datagrams.size()) {
    // Each pass fills at most kMaxBurst headers starting at index sent; for example, 150 datagrams
    // go out as 64, 64 and 22.
    const std::size_t count = std::min(kMaxBurst, datagrams.size() - sent);
    for (std::size_t i = 0; i < count; ++i) {
      const PushedDatagram& datagram = datagrams[sent + i];
      vectors[i] = {const_cast<std::uint8_t*>(datagram.bytes.data()), datagram.size};
      headers[i] = {};
      headers[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&destination);
      headers[i].msg_hdr.msg_namelen = sizeof destination;
      headers[i].msg_hdr.msg_iov = &vectors[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    // sendmmsg may accept fewer than count, so the result advances sent and the next pass starts
    // at the first unsent datagram.
    const int result = ::sendmmsg(socket.get(), headers.data(), static_cast<unsigned>(count), 0);
    if (result < 0) {
      if (errno == EINTR) continue;
      // A full or refusing path loses the rest of the burst, as a wire would.
      break;
    }
    sent += static_cast<std::size_t>(result);
  }
  return sent;
}

}  // namespace quelto::stelor_sim
