/*
 * Decides for each datagram whether its sender is the one IPv4 address accepted, or lets
 * everything through when no address was given. A refusal adds one to a counter the caller owns. A
 * warning is written only when ten seconds have passed since the last one, using the last warning
 * time the filter keeps. Because of that stored time, accepts changes the filter and is not const.
 */
#include "stelor_receiver/sender_filter.h"

#include <arpa/inet.h>

#include <string>

#include "logging_utils/log.h"

namespace quelto::stelor_receiver {
namespace {

constexpr auto kWarningInterval = std::chrono::seconds(10);

std::string ip_text(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace

SenderFilter SenderFilter::any() { return SenderFilter(std::nullopt); }

SenderFilter SenderFilter::only(in_addr sensor) { return SenderFilter(sensor); }

bool SenderFilter::accepts(const sockaddr_in& sender, std::atomic<std::uint64_t>& foreign, Clock::time_point now) {
  if (!sensor_) return true;
  // Only the address is compared, never the port. A sender whose family is not AF_INET is refused.
  if (sender.sin_family == AF_INET && sender.sin_addr.s_addr == sensor_->s_addr) return true;
  const std::uint64_t total = foreign.fetch_add(1, std::memory_order_relaxed) + 1;
  // The first refusal always warns; later warnings come at least kWarningInterval apart, timed by
  // the caller's now. Refusals in between are still counted, and the next warning's total includes
  // them.
  if (!last_warning_ || now - *last_warning_ >= kWarningInterval) {
    last_warning_ = now;
    // An observer that kept the default sdl.target_addr meets this with every
    // datagram of its sensor: the warning names the keys that fix it.
    QLOG_WARN(
        "Dropping stream datagram from {}:{}, which is not the sensor ({}); {} foreign datagram(s) so far. If {} is "
        "the sensor, set sdl.target_addr to its address (\"{}:<control port>\"), or receiver.accept_any_sender to "
        "true for a stream relayed through another host",
        ip_text(sender.sin_addr), ntohs(sender.sin_port), ip_text(*sensor_), total, ip_text(sender.sin_addr),
        ip_text(sender.sin_addr));
  }
  return false;
}

}  // namespace quelto::stelor_receiver
