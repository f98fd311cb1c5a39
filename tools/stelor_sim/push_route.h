#pragma once
// PushRoute: where the stream goes, as the push_dest_ip register, the host
// that last sent a control packet and the destination configured for the
// time before any did decide it (see push_destination). Logs each new
// destination, and warns once about one refused for not being on loopback
// (without allow_external). Used by the sensor's thread only.

#include <netinet/in.h>

#include <cstdint>
#include <optional>

namespace quelto::stelor_sim {

class PushRoute {
 public:
  PushRoute(std::optional<sockaddr_in> initial, std::uint16_t data_port, bool allow_external);

  // A control packet came from `sender`.
  void heard_from(const sockaddr_in& sender) { last_sender_ = sender; }
  // Forgets the last sender (and the destination last logged), as a booting
  // sensor does: it pushes to the configured destination again, if any.
  void forget_sender();

  // Where to push now; none when nowhere, or when refused.
  std::optional<sockaddr_in> destination(std::uint32_t push_dest_ip);

 private:
  std::optional<sockaddr_in> initial_;
  std::uint16_t data_port_;
  bool allow_external_;
  std::optional<sockaddr_in> last_sender_;
  std::optional<sockaddr_in> refused_;  // the refused destination already warned about
  std::optional<sockaddr_in> current_;  // the destination last pushed to, for the log
};

}  // namespace quelto::stelor_sim
