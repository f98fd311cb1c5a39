/*
 * Tests ReceiverConfig: its defaults, the order and bounds that validate checks, strict JSON
 * loading through from_text, and the wrap-aware gap counting of count_drops_with_max. from_text
 * first parses the text strictly, then maps the document to a config, so syntax errors and field
 * errors both come back as the same Result error. Error messages are compared in full, positions
 * included.
 */
#include "stelor_receiver/receiver_config.h"

#include <gtest/gtest.h>

#include <limits>

#include "json_config/strict_json.h"
#include "stelor_receiver/ramp_counting.h"

namespace quelto::stelor_receiver {
namespace {

// A parse failure is returned unchanged, so receiver_config_from_json sees only well-formed
// documents.
Result<ReceiverConfig> from_text(std::string_view text) {
  auto document = json_config::parse_strict(text);
  if (!document) return std::unexpected(document.error());
  return receiver_config_from_json(*document);
}

TEST(ReceiverConfig, DefaultsAndValidationOrder) {
  const ReceiverConfig defaults;
  EXPECT_TRUE(defaults.validate().has_value());
  EXPECT_EQ(defaults.multicast.bind_addr, "0.0.0.0:5678");
  EXPECT_EQ(defaults.multicast.interface_addr, "192.168.1.100");

  // All three sizes start out invalid. validate reports only the first failure, in the order
  // batch_size, recv_buffer_size, channel_capacity, so fixing each in turn reveals the next.
  ReceiverConfig config;
  config.batch_size = 1;
  config.recv_buffer_size = 100;
  config.channel_capacity = 0;
  EXPECT_EQ(config.validate().error().to_string(),
            "batch_size must be at least 2 (to hold a heartbeat + its embedded peaks), got 1");
  config.batch_size = 2;
  EXPECT_EQ(config.validate().error().to_string(), "recv_buffer_size must be at least 293 bytes, got 100");
  config.recv_buffer_size = 293;
  EXPECT_EQ(config.validate().error().to_string(),
            "channel_capacity must be at least 1 (a channel of capacity 0 cannot be made), got 0");
  config.channel_capacity = 1;
  EXPECT_TRUE(config.validate().has_value());
}

// Every size that an allocation follows has a ceiling, checked right after
// its floor, so that no setting can make the receiver ask for more memory
// than a process can have.
TEST(ReceiverConfig, SizesHaveUpperBounds) {
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t batch_size, recv_buffer_size, channel_capacity;
    const char* error;
  };
  // The first row, at every maximum, must pass. Rows with kHuge show that a field's ceiling is
  // reported before any later field's floor, even when those later fields are 0.
  const Case cases[] = {
      {kMaxBatchSize, kMaxRecvBufferSize, kMaxChannelCapacity, nullptr},
      {1025, 4096, 10, "batch_size must be at most 1024, got 1025"},
      {kHuge, 0, 0, "batch_size must be at most 1024, got 18446744073709551615"},
      {32, 65537, 10, "recv_buffer_size must be at most 65536 bytes, got 65537"},
      {32, kHuge, 0, "recv_buffer_size must be at most 65536 bytes, got 18446744073709551615"},
      {32, 4096, 1025, "channel_capacity must be at most 1024, got 1025"},
      {32, 4096, kHuge, "channel_capacity must be at most 1024, got 18446744073709551615"},
  };
  for (const Case& c : cases) {
    ReceiverConfig config;
    config.batch_size = c.batch_size;
    config.recv_buffer_size = c.recv_buffer_size;
    config.channel_capacity = c.channel_capacity;
    const auto checked = config.validate();
    if (c.error == nullptr) {
      EXPECT_TRUE(checked.has_value()) << checked.error().to_string();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.error;
      EXPECT_EQ(checked.error().to_string(), c.error);
    }
  }
}

TEST(ReceiverConfig, JsonKeysAreOptionalEachOnItsOwn) {
  // Keys left out keep their defaults: 4096 for recv_buffer_size, 1024 for channel_capacity, and
  // true for use_msg_timestamp.
  const auto partial = from_text(R"({"batch_size": 8})");
  ASSERT_TRUE(partial.has_value()) << partial.error().to_string();
  EXPECT_EQ(partial->batch_size, 8u);
  EXPECT_EQ(partial->recv_buffer_size, 4096u);
  EXPECT_EQ(partial->channel_capacity, 1024u);
  EXPECT_TRUE(partial->use_msg_timestamp);

  // A multicast object giving only group_addr keeps the default bind_addr and interface_addr.
  const auto group_only = from_text(R"({"multicast": {"group_addr": "239.1.2.3"}, "use_msg_timestamp": false})");
  ASSERT_TRUE(group_only.has_value()) << group_only.error().to_string();
  EXPECT_EQ(group_only->multicast.group_addr, "239.1.2.3");
  EXPECT_EQ(group_only->multicast.bind_addr, "0.0.0.0:5678");
  EXPECT_EQ(group_only->multicast.interface_addr, "192.168.1.100");
  EXPECT_FALSE(group_only->use_msg_timestamp);
}

TEST(ReceiverConfig, JsonRejections) {
  // Unknown or repeated keys, wrong types, negative numbers and a non-object at either level are
  // each rejected, with the line and column given.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"batch_sise": 8})",
       "unknown field `batch_sise`, expected one of `multicast`, `batch_size`, `recv_buffer_size`, "
       "`channel_capacity`, `use_msg_timestamp`, `accept_any_sender` at line 1, column 13"},
      {R"({"multicast": {"port": 1}})",
       "unknown field `port`, expected one of `bind_addr`, `group_addr`, `interface_addr` at line 1, column 21"},
      {R"({"batch_size": 8, "batch_size": 9})", "duplicate field `batch_size` at line 1, column 30"},
      {R"({"multicast": {"bind_addr": "a", "bind_addr": "b"}})", "duplicate field `bind_addr` at line 1, column 44"},
      {R"({"batch_size": "8"})", "invalid type for `batch_size`: string \"8\", expected u64 at line 1, column 13"},
      {R"({"batch_size": -1})", "invalid value for `batch_size`: integer `-1`, expected u64 at line 1, column 13"},
      {R"({"use_msg_timestamp": 1})",
       "invalid type for `use_msg_timestamp`: integer `1`, expected a boolean at line 1, column 20"},
      {R"({"multicast": "239.1.2.3"})",
       "invalid type: string \"239.1.2.3\", expected struct MulticastReceiverConfig at line 1, column 12"},
      {R"([1, 2])", "invalid type: sequence, expected struct ReceiverConfig at line 1, column 1"},
  };
  for (const auto& [text, message] : cases) {
    const auto config = from_text(text);
    ASSERT_FALSE(config.has_value()) << text;
    EXPECT_EQ(config.error().to_string(), message) << text;
  }
  const auto broken = from_text("{\n  \"batch_size\": ,\n}");
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().to_string().find("line 2, column"), std::string::npos) << broken.error().to_string();
}

TEST(RampCounting, WrapAwareGaps) {
  struct Case {
    std::uint16_t previous, current, max;
    std::optional<std::uint16_t> drops;
  };
  // A repeat gives nullopt. With max 100 the counter wraps from 100 to 0, so 100 to 0 drops none,
  // 99 to 1 drops 100 and 0 (two), and 0 to 100 drops 99.
  const Case cases[] = {
      {10, 10, 100, std::nullopt}, {10, 11, 100, 0},         {10, 15, 100, 4},    {100, 0, 100, 0}, {99, 1, 100, 2},
      {0, 100, 100, 99},           {65534, 65535, 65535, 0}, {65535, 0, 65535, 0}};
  for (const Case& c : cases) {
    const auto drops = count_drops_with_max(c.previous, c.current, c.max);
    ASSERT_TRUE(drops.has_value());
    EXPECT_EQ(*drops, c.drops) << c.previous << " -> " << c.current;
  }
  // A value above max is an error rather than a count, for either argument.
  EXPECT_EQ(count_drops_with_max(101, 0, 100).error().to_string(), "previous value 101 exceeds max 100");
  EXPECT_EQ(count_drops_with_max(0, 101, 100).error().to_string(), "current value 101 exceeds max 100");
}

}  // namespace
}  // namespace quelto::stelor_receiver
