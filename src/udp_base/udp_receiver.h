#pragma once
// UdpReceiver: an IPv4 UDP receiving endpoint, unicast (bind) or multicast
// (bind with address and port reuse, a kernel buffer of 2 MiB or more, past
// net.core.rmem_max where the process may (receive_buffer.h), and a group
// joined on an interface, left again when the receiver is dropped).
// After creation it is blocking; convert_to_async() moves it onto an Asio
// executor for non-blocking use by one task. One user at a time.
//
// In async mode the executor's reactor watches the socket only from the
// first wait_readable() to stop_watching(): a watched socket wakes the
// runtime's thread for every datagram, awaited or not, so a reader that
// paces itself stops the watch while it reads in rounds.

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

// The error wait_readable reports on a receiver still in blocking mode; its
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

  // Makes the socket non-blocking, for use on `executor`. Once only.
  Result<void> convert_to_async(const asio::any_io_executor& executor);
  bool is_async() const { return executor_.has_value(); }
  // The bound address (useful with port 0).
  Result<sockaddr_in> local_address() const;

  // Blocking mode: waits for one datagram and copies up to buffer.size()
  // bytes of it; returns the copied length.
  Result<std::size_t> receive(std::span<std::uint8_t> buffer);

  // Async mode: returns once a datagram is queued, at once when one already
  // is; or with the error (operation_aborted when the waiting task is
  // cancelled, sync_mode_error() in blocking mode). Takes nothing, so that
  // receive_queued() then reads what came with one call. The watch stays on.
  asio::awaitable<asio::error_code> wait_readable();
  // Ends the reactor's watch until the next wait_readable(); harmless when off.
  void stop_watching();
  // Async mode: reads the datagrams already queued, without waiting; 0 when none.
  Result<std::size_t> receive_queued(ReceiveBatch& batch);

 private:
  UdpReceiver() = default;
  void leave_group();

  FileDescriptor fd_;
  // Set in async mode.
  std::optional<asio::any_io_executor> executor_;
  // fd_ as the reactor watches it; released, never closed, when the watch ends.
  std::unique_ptr<asio::ip::udp::socket> watch_;
  // The group joined (for one source only, where it has one), left on drop.
  struct Membership {
    ip_mreq group;
    std::optional<in_addr> source;
  };
  std::optional<Membership> membership_;
};

}  // namespace quelto::udp_base
