/*
 * Opens the control socket by resolving both addresses, binding a descriptor that can reach the
 * target and connecting it, then gives the descriptor to an asio UDP socket on the executor. Sends
 * and receives call the descriptor directly with MSG_DONTWAIT. Only waiting goes through asio, so
 * a wait never takes a datagram off the socket.
 */
#include "stelor_register_io/control_socket.h"

#include <sys/socket.h>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>

#include "udp_base/bound_socket.h"
#include "udp_base/socket_address.h"

namespace quelto::stelor_register_io {

Result<ControlSocket> ControlSocket::open(const asio::any_io_executor& executor, std::string_view bind_addr,
                                          std::string_view target_addr) {
  const auto binds = udp_base::resolve_socket_address(bind_addr);
  if (!binds) return std::unexpected(binds.error());
  const auto targets = udp_base::resolve_socket_address(target_addr);
  if (!targets) return std::unexpected(targets.error());
  // Only the first target address is used, so an empty resolution is refused before front() is
  // read.
  if (targets->empty()) return fail("could not resolve to any address");
  const sockaddr_storage& target = targets->front();
  auto fd = udp_base::bind_first_reaching(*binds, target);
  if (!fd) return std::unexpected(fd.error());
  // On a connected UDP socket, the kernel drops datagrams from other peers, and send() and recv()
  // need no address.
  if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&target), udp_base::address_length(target)) != 0) {
    return std::unexpected(os_error(errno));
  }
  const auto protocol = target.ss_family == AF_INET6 ? asio::ip::udp::v6() : asio::ip::udp::v4();
  asio::error_code error;
  asio::ip::udp::socket socket(executor);
  socket.assign(protocol, fd->get(), error);
  if (error) return fail(error.message());
  // fd lets go of the descriptor only once assign has succeeded; the asio socket holds it from
  // here.
  fd->release_to_owner();
  return ControlSocket(std::move(socket));
}

asio::awaitable<Result<void>> ControlSocket::send(std::span<const std::uint8_t> datagram) {
  for (;;) {
    if (::send(socket_.native_handle(), datagram.data(), datagram.size(), MSG_DONTWAIT) >= 0) co_return Result<void>{};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return std::unexpected(os_error(errno));
    asio::error_code ignored;  // an error shows in the next send
    // The send would block, so wait until the socket is writable, then loop to send the same
    // datagram again.
    co_await socket_.async_wait(asio::socket_base::wait_write, asio::redirect_error(asio::use_awaitable, ignored));
  }
}

Result<std::optional<std::size_t>> ControlSocket::try_receive(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t received = ::recv(socket_.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (received >= 0) return static_cast<std::size_t>(received);
    // An empty queue gives none rather than an error; EINTR loops to try the receive again.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
}

asio::awaitable<void> ControlSocket::wait_readable() {
  asio::error_code ignored;  // an error shows in the receive that follows
  co_await socket_.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace quelto::stelor_register_io
