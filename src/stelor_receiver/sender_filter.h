#pragma once
// SenderFilter: which senders the stream is taken from. Anyone on the
// network can reach the stream port, and a forged heartbeat changes the
// sensor state the host sees, so by default only the sensor's own address
// is accepted; the rest is counted and dropped, with a warning at most every
// ten seconds naming the sender. Relayed setups (the stream forwarded by
// another host) opt out and accept any sender.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace quelto::stelor_receiver {

class SenderFilter {
 public:
  using Clock = std::chrono::steady_clock;

  // Accepts everything.
  static SenderFilter any();
  // Accepts datagrams from `sensor` only (any port).
  static SenderFilter only(in_addr sensor);

  // Counts a refused datagram in `foreign`.
  bool accepts(const sockaddr_in& sender, std::atomic<std::uint64_t>& foreign, Clock::time_point now = Clock::now());

  // The one sender accepted; none when any is.
  std::optional<in_addr> sensor() const { return sensor_; }

 private:
  explicit SenderFilter(std::optional<in_addr> sensor) : sensor_(sensor) {}

  std::optional<in_addr> sensor_;
  std::optional<Clock::time_point> last_warning_;
};

}  // namespace quelto::stelor_receiver
