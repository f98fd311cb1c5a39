#pragma once
// UdpSender: a blocking UDP sending endpoint with a fixed destination: a
// unicast target, or an IPv4 multicast group with a TTL (the outgoing
// interface and multicast loopback stay at the OS defaults). Its socket is of
// the destination's IP version: a wildcard bind address of the other version
// ("0.0.0.0:0" for an IPv6 target) stands for that version's wildcard, and
// any other address of the other version is refused. One user at a time.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "logging_utils/error.h"
#include "udp_base/file_descriptor.h"

namespace quelto::udp_base {

struct UnicastSenderConfig {
  std::string bind_addr;
  std::string target_addr;
};

struct MulticastSenderConfig {
  std::string bind_addr;
  std::string group_addr;  // "ip:port"
  std::uint32_t ttl = 5;
};

using UdpSenderConfig = std::variant<UnicastSenderConfig, MulticastSenderConfig>;

class UdpSender {
 public:
  static Result<UdpSender> create(const UdpSenderConfig& config);

  // Sends one datagram; returns the bytes sent. On a unicast sender an
  // earlier datagram reported unreachable (connection refused) is absorbed:
  // the call reports the full length.
  Result<std::size_t> send(std::span<const std::uint8_t> datagram);
  // For reading socket options.
  int native_handle() const { return fd_.get(); }

 private:
  UdpSender() = default;

  FileDescriptor fd_;
  sockaddr_storage destination_{};
  bool multicast_ = false;
};

}  // namespace quelto::udp_base
