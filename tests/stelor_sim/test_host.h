#pragma once
// A host for the software sensor in tests, independent of the client: two
// loopback sockets (control and data) and the library's packet builders and
// parser, nothing more.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "stelor_interface_contract/stelor_udp_packet.h"
#include "stelor_sim/stelor_sim.h"
#include "udp_base/file_descriptor.h"

namespace quelto::stelor_sim::testing {

using namespace std::chrono_literals;
using stelor_interface_contract::HeartbeatMessage;
using stelor_interface_contract::PeaksMessage;
using stelor_interface_contract::StelorUdpPacket;

inline udp_base::FileDescriptor loopback_socket() {
  udp_base::FileDescriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Room for a few hundred milliseconds of stream while a test looks elsewhere.
  const int buffer = 8 * 1024 * 1024;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  return fd;
}

inline std::uint16_t port_of(const udp_base::FileDescriptor& fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

class TestHost {
 public:
  TestHost() : control_(loopback_socket()), data_(loopback_socket()) {}

  std::uint16_t data_port() const { return port_of(data_); }

  // A sensor on an ephemeral control port that pushes to this host, four
  // times faster than real time.
  SimConfig sim_config() const {
    SimConfig config;
    config.control_addr = "127.0.0.1:0";
    config.data_port = data_port();
    config.rate = 4.0;
    return config;
  }

  void send(const std::vector<std::uint8_t>& datagram, std::uint16_t control_port) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(control_port);
    ::sendto(control_.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  // The next datagram on the control socket, parsed.
  std::optional<StelorUdpPacket> reply(std::chrono::milliseconds timeout = 2s) const { return next(control_, timeout); }
  // The next pushed datagram, raw.
  std::optional<std::vector<std::uint8_t>> pushed_bytes(std::chrono::milliseconds timeout = 2s) const {
    return next_bytes(data_, timeout);
  }
  std::optional<StelorUdpPacket> pushed(std::chrono::milliseconds timeout = 2s) const { return next(data_, timeout); }

  // Pushed heartbeats until one satisfies `wanted`; none after `limit` heartbeats or a silence.
  std::optional<StelorUdpPacket> heartbeat_packet_where(const std::function<bool(const HeartbeatMessage&)>& wanted,
                                                        int limit = 200) const {
    for (int seen = 0; seen < limit;) {
      auto packet = pushed();
      if (!packet) return std::nullopt;
      const auto* heartbeat = std::get_if<HeartbeatMessage>(&packet->message);
      if (!heartbeat) continue;
      ++seen;
      if (wanted(*heartbeat)) return packet;
    }
    return std::nullopt;
  }
  std::optional<HeartbeatMessage> heartbeat_where(const std::function<bool(const HeartbeatMessage&)>& wanted,
                                                  int limit = 200) const {
    const auto packet = heartbeat_packet_where(wanted, limit);
    if (!packet) return std::nullopt;
    return std::get<HeartbeatMessage>(packet->message);
  }

 private:
  static std::optional<std::vector<std::uint8_t>> next_bytes(const udp_base::FileDescriptor& fd,
                                                             std::chrono::milliseconds timeout) {
    pollfd watched{fd.get(), POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    std::vector<std::uint8_t> buffer(65536);
    const ssize_t received = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (received < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(received));
    return buffer;
  }
  static std::optional<StelorUdpPacket> next(const udp_base::FileDescriptor& fd, std::chrono::milliseconds timeout) {
    for (;;) {
      const auto bytes = next_bytes(fd, timeout);
      if (!bytes) return std::nullopt;
      if (auto packet = stelor_interface_contract::parse(*bytes)) return std::move(*packet);
    }
  }

  udp_base::FileDescriptor control_;
  udp_base::FileDescriptor data_;
};

// Polls `done` until it holds; false if it still does not after `limit`.
template <class Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  return done();
}

// The SDL block a heartbeat echoes, as a command image.
inline stelor_interface_contract::SdlCommand sdl_echo(const HeartbeatMessage& heartbeat) {
  stelor_interface_contract::SdlCommand echo;
  echo.assign(std::span(heartbeat.bytes).subspan(stelor_interface_contract::heartbeat_offsets::kSdlBlock, 9));
  return echo;
}

}  // namespace quelto::stelor_sim::testing
