#pragma once
// DatagramFlood: a thread that sends random datagrams from 127.0.0.1 to one
// loopback port, as fast as it can up to a given rate, until stopped: junk
// for a receiver to survive. The datagrams (1..1500 random bytes each) come
// from a pool made from a seed; none of them is a sound sensor datagram (a
// random one would be once in billions), so every one that reaches a stream
// receiver must be refused.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "stelor_interface_contract/crc16.h"
#include "stelor_interface_contract/stelor_udp_packet.h"
#include "support/loopback_sockets.h"
#include "udp_base/file_descriptor.h"

namespace quelto::test_support {

struct FloodFigures {
  std::uint64_t sent = 0;
  std::chrono::duration<double> lasted{0};
  double rate() const { return lasted.count() > 0 ? static_cast<double>(sent) / lasted.count() : 0.0; }
};

class DatagramFlood {
 public:
  DatagramFlood(std::uint16_t port, double datagrams_per_second, std::uint64_t seed)
      : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), to_(loopback(port)), pool_(make_pool(seed)) {
    const sockaddr_in from = loopback(0);
    ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from);
    thread_ = std::thread([this, datagrams_per_second] { run(datagrams_per_second); });
  }
  DatagramFlood(const DatagramFlood&) = delete;
  DatagramFlood& operator=(const DatagramFlood&) = delete;
  ~DatagramFlood() { stop(); }

  // Ends the flood (once); what it sent, and for how long.
  FloodFigures stop() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
    return figures_;
  }

 private:
  static constexpr std::size_t kPoolSize = 1024;
  static constexpr std::size_t kBatch = 64;

  static bool is_sound_sensor_datagram(const std::vector<std::uint8_t>& datagram) {
    const auto packet = stelor_interface_contract::parse(datagram);
    if (!packet) return false;
    const auto opcode = packet->opcode;
    if (opcode != stelor_interface_contract::Opcode::PeaksMessage &&
        opcode != stelor_interface_contract::Opcode::HeartbeatMessage) {
      return false;
    }
    const auto contents = std::span(datagram).first(datagram.size() - stelor_interface_contract::kPacketCrcSize);
    return stelor_interface_contract::crc16_xmodem(contents) == packet->crc;
  }

  static std::vector<std::vector<std::uint8_t>> make_pool(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::size_t> length(1, 1500);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::vector<std::uint8_t>> pool;
    while (pool.size() < kPoolSize) {
      std::vector<std::uint8_t> datagram(length(random));
      for (auto& b : datagram) b = static_cast<std::uint8_t>(byte(random));
      if (!is_sound_sensor_datagram(datagram)) pool.push_back(std::move(datagram));
    }
    return pool;
  }

  void run(double datagrams_per_second) {
    using Clock = std::chrono::steady_clock;
    std::array<mmsghdr, kBatch> headers{};
    std::array<iovec, kBatch> vectors{};
    std::size_t next = 0;
    const auto start = Clock::now();
    while (!stopping_.load(std::memory_order_relaxed)) {
      const std::chrono::duration<double> elapsed = Clock::now() - start;
      const auto due = static_cast<std::uint64_t>(elapsed.count() * datagrams_per_second);
      if (figures_.sent >= due) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        continue;
      }
      const std::size_t count = std::min<std::uint64_t>(kBatch, due - figures_.sent);
      for (std::size_t i = 0; i < count; ++i, next = (next + 1) % pool_.size()) {
        vectors[i] = {pool_[next].data(), pool_[next].size()};
        headers[i] = {};
        headers[i].msg_hdr.msg_name = &to_;
        headers[i].msg_hdr.msg_namelen = sizeof to_;
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
      }
      const int sent = ::sendmmsg(socket_.get(), headers.data(), static_cast<unsigned>(count), 0);
      if (sent > 0) {
        figures_.sent += static_cast<std::uint64_t>(sent);
      } else {
        std::this_thread::yield();  // a transiently full send buffer
      }
    }
    figures_.lasted = Clock::now() - start;
  }

  udp_base::FileDescriptor socket_;
  sockaddr_in to_;
  std::vector<std::vector<std::uint8_t>> pool_;
  std::atomic<bool> stopping_{false};
  FloodFigures figures_;  // the thread's until it has ended
  std::thread thread_;
};

}  // namespace quelto::test_support
