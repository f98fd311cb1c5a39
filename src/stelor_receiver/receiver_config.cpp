/*
 * Checks the receiver settings against fixed bounds and reads them from a JSON section. Each
 * reader opens its section with a fixed list of allowed keys and starts from default values. It
 * then overwrites only the keys that are present, and returns the first open or read error as it
 * came. Reading does not validate, so validate() must be called on the result before it is used.
 */
#include "stelor_receiver/receiver_config.h"

#include <array>
#include <string_view>

#include "json_config/json_section.h"

namespace quelto::stelor_receiver {
namespace {

// Passed to JsonSection::open as the section's allowed keys. Any key read below must also be
// listed here.
constexpr std::array<std::string_view, 6> kReceiverKeys = {
    "multicast", "batch_size", "recv_buffer_size", "channel_capacity", "use_msg_timestamp", "accept_any_sender"};
constexpr std::array<std::string_view, 3> kMulticastKeys = {"bind_addr", "group_addr", "interface_addr"};

}  // namespace

// The rules run in a fixed order and return at the first failure. A config with batch_size 1 and
// channel_capacity 0 reports only the batch_size error.
Result<void> ReceiverConfig::validate() const {
  if (batch_size < 2) {
    return fail("batch_size must be at least 2 (to hold a heartbeat + its embedded peaks), got {}", batch_size);
  }
  if (batch_size > kMaxBatchSize) return fail("batch_size must be at most {}, got {}", kMaxBatchSize, batch_size);
  if (recv_buffer_size < kMinRecvBufferSize) {
    return fail("recv_buffer_size must be at least {} bytes, got {}", kMinRecvBufferSize, recv_buffer_size);
  }
  if (recv_buffer_size > kMaxRecvBufferSize) {
    return fail("recv_buffer_size must be at most {} bytes, got {}", kMaxRecvBufferSize, recv_buffer_size);
  }
  // channel_capacity is unsigned, so this rule catches only 0.
  if (channel_capacity < 1) {
    return fail("channel_capacity must be at least 1 (a channel of capacity 0 cannot be made), got {}",
                channel_capacity);
  }
  if (channel_capacity > kMaxChannelCapacity) {
    return fail("channel_capacity must be at most {}, got {}", kMaxChannelCapacity, channel_capacity);
  }
  return {};
}

Result<udp_base::MulticastReceiverConfig> multicast_config_from_json(const json_config::JsonNode& node,
                                                                     udp_base::MulticastReceiverConfig defaults) {
  const auto section = json_config::JsonSection::open(node, "MulticastReceiverConfig", kMulticastKeys);
  if (!section) return std::unexpected(section.error());
  // The defaults arrive by value, so any address whose key is absent keeps the caller's value.
  // receiver_config_from_json passes the struct's own multicast defaults.
  udp_base::MulticastReceiverConfig config = std::move(defaults);
  // All three fields have one type, so a single list of key and field-pointer pairs reads them. A
  // failed read returns at once and discards the local config.
  for (auto [key, field] : {std::pair{"bind_addr", &config.bind_addr}, std::pair{"group_addr", &config.group_addr},
                            std::pair{"interface_addr", &config.interface_addr}}) {
    if (auto read = section->read(key, *field); !read) return std::unexpected(read.error());
  }
  return config;
}

Result<ReceiverConfig> receiver_config_from_json(const json_config::JsonNode& node) {
  const auto section = json_config::JsonSection::open(node, "ReceiverConfig", kReceiverKeys);
  if (!section) return std::unexpected(section.error());
  ReceiverConfig config;
  // "multicast" is a nested object looked up with find, not read. When it is absent, the defaults
  // stay as they are.
  if (const auto multicast = section->find("multicast")) {
    auto read = multicast_config_from_json(*multicast, config.multicast);
    if (!read) return std::unexpected(read.error());
    config.multicast = std::move(*read);
  }
  // The numeric fields and the flags are read in separate loops because all pairs in one braced
  // list must share a type. These pairs point to std::uint64_t fields, the next ones to bool
  // fields.
  for (auto [key, field] :
       {std::pair{"batch_size", &config.batch_size}, std::pair{"recv_buffer_size", &config.recv_buffer_size},
        std::pair{"channel_capacity", &config.channel_capacity}}) {
    if (auto read = section->read(key, *field); !read) return std::unexpected(read.error());
  }
  for (auto [key, field] : {std::pair{"use_msg_timestamp", &config.use_msg_timestamp},
                            std::pair{"accept_any_sender", &config.accept_any_sender}}) {
    if (auto read = section->read(key, *field); !read) return std::unexpected(read.error());
  }
  return config;
}

}  // namespace quelto::stelor_receiver
