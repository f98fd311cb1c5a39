/*
 * Asks push_destination for the target on every call, then filters it: without allow_external only
 * loopback and multicast addresses pass. refused_ and current_ remember the last address warned
 * about and the last one logged, so each message appears once per change instead of on every push.
 */
#include "stelor_sim/push_route.h"

#include <cstring>

#include "logging_utils/log.h"
#include "stelor_sim/sim_sockets.h"

namespace quelto::stelor_sim {
namespace {

bool same(const std::optional<sockaddr_in>& known, const sockaddr_in& address) {
  // Compares the whole sockaddr_in bytewise, so the port and the padding bytes must match too.
  return known && std::memcmp(&*known, &address, sizeof address) == 0;
}

}  // namespace

PushRoute::PushRoute(std::optional<sockaddr_in> initial, std::uint16_t data_port, bool allow_external)
    : initial_(initial), data_port_(data_port), allow_external_(allow_external) {}

void PushRoute::forget_sender() {
  last_sender_.reset();
  current_.reset();
}

std::optional<sockaddr_in> PushRoute::destination(std::uint32_t push_dest_ip) {
  const auto destination = push_destination(push_dest_ip, last_sender_, initial_, data_port_);
  if (!destination) return std::nullopt;
  if (!allow_external_ && !is_loopback(*destination) && !is_multicast(*destination)) {
    if (!same(refused_, *destination)) {
      QLOG_WARN("Not pushing to {}: not a loopback address (external addresses need allow_external)",
                address_text(*destination));
      refused_ = destination;
    }
    return std::nullopt;
  }
  if (!same(current_, *destination)) {
    QLOG_INFO("Pushing the stream to {}", address_text(*destination));
    current_ = destination;
  }
  return destination;
}

}  // namespace quelto::stelor_sim
