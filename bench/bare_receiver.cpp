/*
 * Opens a nonblocking IPv4 datagram socket, enlarges its receive buffer, binds it and reads queued
 * datagrams in batches. Both factories go through open_socket, which ends the process on any
 * failure, so a constructed BareReceiver holds a bound socket. multicast also shares the port and
 * joins the group on the loopback interface. Callers alternate wait_readable and drain. drain
 * never blocks, and the batch buffers sized in the constructor are reused by each recvmmsg call.
 */
#include "bare_receiver.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "udp_base/receive_buffer.h"
#include "udp_base/udp_receiver.h"

namespace quelto::bench {
namespace {

// The batch shape handed to ReceiveBatch: the slot count, then the bytes per slot.
constexpr std::size_t kDatagramsPerRead = 32;
constexpr std::size_t kDatagramBytes = 4096;

// Reads errno, so it must run straight after the failing call, before anything else can change
// errno.
[[noreturn]] void give_up(const char* step) {
  std::fprintf(stderr, "bare receiver: %s: %s\n", step, std::strerror(errno));
  std::exit(1);
}

void set_option(int fd, int level, int name, int value, const char* step) {
  if (::setsockopt(fd, level, name, &value, sizeof value) != 0) give_up(step);
}

udp_base::FileDescriptor open_socket(const sockaddr_in& bound, bool shared_port) {
  // With SOCK_NONBLOCK, reads cannot block even apart from MSG_DONTWAIT.
  udp_base::FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) give_up("socket");
  // Port sharing only affects bind, so both options must be set before it.
  if (shared_port) {
    set_option(socket.get(), SOL_SOCKET, SO_REUSEADDR, 1, "SO_REUSEADDR");
    set_option(socket.get(), SOL_SOCKET, SO_REUSEPORT, 1, "SO_REUSEPORT");
  }
  if (!udp_base::enlarge_receive_buffer(socket, udp_base::kMulticastReceiveBufferBytes)) give_up("SO_RCVBUF");
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) give_up("bind");
  return socket;
}

}  // namespace

BareReceiver::BareReceiver(udp_base::FileDescriptor socket)
    : socket_(std::move(socket)), batch_(kDatagramsPerRead, kDatagramBytes) {}

BareReceiver BareReceiver::loopback() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays 0 from the value-initialisation, so the kernel picks a free port; port() reads
  // it back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return BareReceiver(open_socket(address, false));
}

BareReceiver BareReceiver::multicast(in_addr group, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr = group;
  address.sin_port = htons(port);
  auto socket = open_socket(address, true);
  // ip_mreq holds the group first and the local interface second, here the loopback address.
  const ip_mreq membership{group, {htonl(INADDR_LOOPBACK)}};
  if (::setsockopt(socket.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    give_up("IP_ADD_MEMBERSHIP");
  }
  return BareReceiver(std::move(socket));
}

std::uint16_t BareReceiver::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) give_up("getsockname");
  return ntohs(address.sin_port);
}

bool BareReceiver::wait_readable(int timeout_ms, int other_fd) const {
  pollfd watched[2] = {{socket_.get(), POLLIN, 0}, {other_fd, POLLIN, 0}};
  // With a negative other_fd the count is 1, so poll ignores the second entry.
  const nfds_t count = other_fd >= 0 ? 2 : 1;
  // An EINTR retry restarts with the full timeout, so the total wait can exceed timeout_ms.
  while (::poll(watched, count, timeout_ms) < 0) {
    if (errno != EINTR) give_up("poll");
  }
  // False on timeout or when only other_fd became readable.
  return (watched[0].revents & POLLIN) != 0;
}

std::size_t BareReceiver::drain() {
  const int got =
      ::recvmmsg(socket_.get(), batch_.prepare(), static_cast<unsigned>(batch_.capacity()), MSG_DONTWAIT, nullptr);
  // A -1 result, whether nothing was queued or any other error, counts as 0 datagrams.
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

}  // namespace quelto::bench
