/*
 * Computes the sensor's push-destination register value and writes it without waiting. Unicast
 * maps to 0, and multicast maps to the group address as a host-order integer. The value is split
 * into four bytes, low byte first, for the register write. A detached task performs the write and
 * logs a failure as a warning under the client's log target.
 */
#include "stelor_client/push_dest.h"

#include <arpa/inet.h>

#include "async/task_handle.h"
#include "logging_utils/log.h"
#include "udp_base/socket_address.h"

namespace quelto::stelor_client {
namespace {

// The push destination reports as part of the client's start.
constexpr std::string_view kLogTarget = "stelor_client::stelor_client";

}  // namespace

Result<std::uint32_t> push_destination_value(StreamTransport transport, std::string_view group_addr) {
  if (transport == StreamTransport::Unicast) return 0u;
  const auto group = udp_base::parse_ipv4(group_addr);
  if (!group) return fail_with_cause(fmt::format("invalid push destination IP '{}'", group_addr), group.error());
  return ntohl(group->s_addr);
}

std::array<std::uint8_t, 4> push_destination_bytes(std::uint32_t value) {
  // Low byte first: 0xEF010203 gives {0x03, 0x02, 0x01, 0xEF}.
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

asio::awaitable<void> write_push_destination(stelor_register_io::RegisterIoHandle handle, std::uint32_t value) {
  const auto bytes = push_destination_bytes(value);
  const auto written = co_await handle.write(stelor_interface_contract::registers::kPushDestIp,
                                             stelor_register_io::Bytes(bytes.begin(), bytes.end()));
  if (!written) {
    QUELTO_LOG_TO(logging_utils::Level::Warn, kLogTarget, "failed to set network.push_dest_ip: {}",
                  written.error().to_string());
  }
}

std::optional<std::uint32_t> start_push_destination(const asio::any_io_executor& executor,
                                                    stelor_register_io::RegisterIoHandle handle,
                                                    StreamTransport transport, std::string_view group_addr) {
  const auto value = push_destination_value(transport, group_addr);
  if (!value) {
    QUELTO_LOG_TO(logging_utils::Level::Warn, kLogTarget, "not setting push_dest_ip: {}", value.error().to_string());
    return std::nullopt;
  }
  // Nobody waits for the write: the task ends by itself after it.
  async::TaskHandle::spawn(executor, "push-destination writer", write_push_destination(std::move(handle), *value))
      .detach();
  // The value is returned before the write finishes, so a later failure shows only in the log.
  return *value;
}

}  // namespace quelto::stelor_client
