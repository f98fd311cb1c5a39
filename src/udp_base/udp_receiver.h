#pragma once
// UdpReceiver: an IPv4 UDP receiving endpoint, unicast (bind) or multicast
// (bind with address and port reuse, a kernel buffer of 2 MiB or more, past
// net.core.rmem_max where the process may (receive_buffer.h), and a group
// joined on an interface, left again when the receiver is dropped).
// After creation it is blocking; convert_to_async() moves it onto an Asio
// executor for non-blocking use by one task. One user at a time.

#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "logging_utils/error.h"
#include "udp_base/file_descriptor.h"
#include "udp_base/receive_batch.h"

namespace quelto::udp_base {

struct UnicastReceiverConfig {
  std::string bind_addr;
};

struct MulticastReceiverConfig {
  std::string bind_addr = "0.0.0.0:5678";
  std::string group_addr = "239.255.48.84";
  // The local interface to join on; "0.0.0.0" lets the OS pick.
  std::string interface_addr = "0.0.0.0";

  static MulticastReceiverConfig with_interface(std::string bind_addr, std::string group_addr,
                                                std::string interface_addr) {
    return {std::move(bind_addr), std::move(group_addr), std::move(interface_addr)};
  }
};

using UdpReceiverConfig = std::variant<UnicastReceiverConfig, MulticastReceiverConfig>;

// The kernel receive buffer a multicast receiver asks for (at least).
inline constexpr int kMulticastReceiveBufferBytes = 2 * 1024 * 1024;

// The error receive_async reports on a receiver still in blocking mode; its
// message() is "Socket is in sync mode. Call convert_to_async first".
asio::error_code sync_mode_error();

class UdpReceiver {
 public:
  // With a `source`, a multicast receiver joins its group for that sender
  // only (a source-specific join), where the platform allows; otherwise for
  // every sender.
  static Result<UdpReceiver> create(const UdpReceiverConfig& config, std::optional<in_addr> source = std::nullopt);
  UdpReceiver(UdpReceiver&&) noexcept;
  UdpReceiver& operator=(UdpReceiver&&) noexcept;
  ~UdpReceiver();

  // Duplicates the socket onto `executor` in non-blocking mode and closes the
  // blocking handle. Once only.
  Result<void> convert_to_async(const asio::any_io_executor& executor);
  bool is_async() const { return socket_ != nullptr; }
  // The bound address (useful with port 0).
  Result<sockaddr_in> local_address() const;

  // Blocking mode: waits for one datagram and copies up to buffer.size()
  // bytes of it; returns the copied length.
  Result<std::size_t> receive(std::span<std::uint8_t> buffer);

  // Async mode: waits for one datagram and copies up to buffer.size() bytes
  // of it; returns the error (operation_aborted when the waiting task is
  // cancelled, sync_mode_error() in blocking mode) and the copied length.
  // Data that arrived before the wait is found at once.
  asio::awaitable<std::pair<asio::error_code, std::size_t>> receive_async(std::span<std::uint8_t> buffer);
  // The same, also telling who sent the datagram.
  asio::awaitable<std::pair<asio::error_code, std::size_t>> receive_from_async(std::span<std::uint8_t> buffer,
                                                                               sockaddr_in& sender);
  // Async mode: reads the datagrams already queued, without waiting; 0 when none.
  Result<std::size_t> receive_queued(ReceiveBatch& batch);

 private:
  UdpReceiver() = default;
  int native_handle() const;
  void leave_group();

  FileDescriptor blocking_;
  std::unique_ptr<asio::ip::udp::socket> socket_;
  // The group joined (for one source only, where it has one), left on drop.
  struct Membership {
    ip_mreq group;
    std::optional<in_addr> source;
  };
  std::optional<Membership> membership_;
};

}  // namespace quelto::udp_base
