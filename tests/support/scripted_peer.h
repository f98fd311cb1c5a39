#pragma once
// A stand-in for the sensor's control port that a test scripts by hand: it
// takes what the host sends, noting when each datagram came, and answers only
// what the test tells it to, to the host that sent last. A datagram's time is
// the kernel's time of its arrival (host wall clock), which lies between the
// host's reading of its clock just before sending it and just before sending
// the next one, however late the test reads it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "stelor_interface_contract/stelor_udp_packet.h"
#include "stelor_register_io/host_clock.h"
#include "stelor_sim/test_host.h"
#include "support/stream_datagrams.h"

namespace quelto::test_support {

struct PeerDatagram {
  std::vector<std::uint8_t> bytes;
  std::optional<stelor_interface_contract::StelorUdpPacket> packet;  // none when it does not parse
  stelor_register_io::HostNanos received_ns = 0;  // its arrival, or its reading without a kernel stamp
};

class ScriptedPeer {
 public:
  ScriptedPeer() : socket_(stelor_sim::testing::loopback_socket()) {
    const int on = 1;
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  }

  std::string address() const { return fmt::format("127.0.0.1:{}", stelor_sim::testing::port_of(socket_)); }

  // The next datagram from the host; none after `timeout`.
  std::optional<PeerDatagram> next(std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
    pollfd watched{socket_.get(), POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    PeerDatagram datagram;
    datagram.bytes.resize(65536);
    iovec data{datagram.bytes.data(), datagram.bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_name = &host_;
    message.msg_namelen = sizeof host_;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = ::recvmsg(socket_.get(), &message, 0);
    if (received < 0) return std::nullopt;
    datagram.received_ns = stelor_register_io::host_now_ns();
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec arrival{};
      std::memcpy(&arrival, CMSG_DATA(header), sizeof arrival);
      datagram.received_ns = static_cast<stelor_register_io::HostNanos>(arrival.tv_sec) * 1'000'000'000u +
                             static_cast<stelor_register_io::HostNanos>(arrival.tv_nsec);
    }
    datagram.bytes.resize(static_cast<std::size_t>(received));
    if (auto packet = stelor_interface_contract::parse(datagram.bytes)) datagram.packet = std::move(*packet);
    return datagram;
  }
  // Discards what the host sent so far; returns how many datagrams.
  std::size_t drain() {
    std::size_t count = 0;
    while (next(std::chrono::milliseconds(0))) ++count;
    return count;
  }

  // To the host that sent last.
  void send(const std::vector<std::uint8_t>& datagram) const {
    ::sendto(socket_.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&host_),
             sizeof host_);
  }
  // A reply of kind `opcode` carrying `payload`.
  void reply(std::uint16_t seq, std::vector<std::uint8_t> payload,
             stelor_interface_contract::Opcode opcode = stelor_interface_contract::Opcode::ResponseMessage) const {
    using namespace stelor_interface_contract;
    Message message = opcode == Opcode::ResponseMessage ? Message(ResponseMessage{std::move(payload)})
                                                        : Message(WriteRequest{std::move(payload)});
    send(datagram_of(std::move(message), opcode, seq));
  }

 private:
  udp_base::FileDescriptor socket_;
  sockaddr_in host_{};
};

}  // namespace quelto::test_support
