#pragma once
// ControlSocket: the register-I/O actor's UDP socket, bound to a local
// address and connected to the sensor's control address, so that it sends
// only to the sensor and hears only the sensor. Sends wait while the socket
// is not writable; receives never wait, and waiting for a datagram takes
// nothing, so that a wait can be raced against a deadline and lose nothing.
// Used by one task at a time.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "logging_utils/error.h"

namespace quelto::stelor_register_io {

class ControlSocket {
 public:
  // Connects to the first address `target_addr` resolves to, from the first
  // of `bind_addr`'s addresses of that address's IP version that binds (a
  // wildcard of the other version stands for its own, so "0.0.0.0:0" reaches
  // an IPv6 sensor too).
  static Result<ControlSocket> open(const asio::any_io_executor& executor, std::string_view bind_addr,
                                    std::string_view target_addr);

  // The whole datagram, or the socket's error.
  asio::awaitable<Result<void>> send(std::span<const std::uint8_t> datagram);
  // The length of the next queued datagram (cut to buffer.size()), none when
  // nothing is queued, or the socket's error.
  Result<std::optional<std::size_t>> try_receive(std::span<std::uint8_t> buffer);
  // Returns once a datagram (or an error) is ready for try_receive.
  asio::awaitable<void> wait_readable();

 private:
  explicit ControlSocket(asio::ip::udp::socket socket) : socket_(std::move(socket)) {}

  asio::ip::udp::socket socket_;
};

}  // namespace quelto::stelor_register_io
