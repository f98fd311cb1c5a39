// The push destination: its value and bytes, and the one write that carries
// them to the sensor's control port.

#include "stelor_client/push_dest.h"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <thread>

#include "logging_utils/log_capture.h"
#include "support/scripted_peer.h"

namespace quelto::stelor_client {
namespace {

using namespace std::chrono_literals;
using logging_utils::Level;

// Each row pairs a transport and group with the expected 32-bit value and its four wire bytes. The
// bytes are the value least significant byte first, so 0xEFFF3054 goes out as 54 30 FF EF. Unicast
// rows expect 0 whatever the group, even one that does not parse.
TEST(PushDestination, ValueAndWireBytes) {
  const struct {
    StreamTransport transport;
    const char* group;
    std::uint32_t value;
    std::array<std::uint8_t, 4> bytes;
  } cases[] = {
      {StreamTransport::Multicast, "239.255.48.84", 0xEFFF3054, {0x54, 0x30, 0xFF, 0xEF}},
      {StreamTransport::Multicast, "224.0.0.1", 0xE0000001, {0x01, 0x00, 0x00, 0xE0}},
      {StreamTransport::Unicast, "239.255.48.84", 0, {0, 0, 0, 0}},
      {StreamTransport::Unicast, "not an address", 0, {0, 0, 0, 0}},  // unicast needs no group
  };
  for (const auto& c : cases) {
    // The rows share one loop body, so the trace names the failing row by its group.
    SCOPED_TRACE(c.group);
    const auto value = push_destination_value(c.transport, c.group);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, c.value);
    EXPECT_EQ(push_destination_bytes(*value), c.bytes);
  }
  // A multicast group of only three octets is refused with the parse error in its message, not
  // turned into a value.
  const auto invalid = push_destination_value(StreamTransport::Multicast, "239.255.48");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().to_string(), "invalid push destination IP '239.255.48': invalid IPv4 address syntax");
}

// The fixture captures log records, runs the register-io actor on a two-thread pool, and stands a
// scripted peer in for the sensor's control port. The peer's next() yields what arrived there.
class PushDestinationWrite : public ::testing::Test {
 protected:
  // Polls up to about two seconds (2000 × 1 ms) for a matching record, then requires exactly one,
  // so a repeated warning fails.
  bool logged(Level level, std::string_view text) {
    for (int i = 0; i < 2000 && log_.count(level, text) == 0; ++i) std::this_thread::sleep_for(1ms);
    return log_.count(level, text) == 1;
  }

  logging_utils::LogCapture log_;
  asio::thread_pool pool_{2};
  test_support::ScriptedPeer sensor_;
};

TEST_F(PushDestinationWrite, OneRegisterWriteOfTheValueLeastSignificantByteFirst) {
  const struct {
    StreamTransport transport;
    std::vector<std::uint8_t> payload;
  } cases[] = {
      {StreamTransport::Multicast, {0x54, 0x30, 0xFF, 0xEF}},
      {StreamTransport::Unicast, {0, 0, 0, 0}},
  };
  // One actor serves both rows. Each call must yield one WriteRequest to address 0x24E0 carrying
  // that row's four bytes.
  auto io = stelor_register_io::spawn(pool_.get_executor(), sensor_.address());
  for (const auto& c : cases) {
    start_push_destination(pool_.get_executor(), io.handle, c.transport, "239.255.48.84");
    const auto sent = sensor_.next();
    ASSERT_TRUE(sent.has_value() && sent->packet.has_value());
    EXPECT_EQ(sent->packet->opcode, stelor_interface_contract::Opcode::WriteRequest);
    EXPECT_EQ(sent->packet->address(), 0x24E0);
    const auto& write = std::get<stelor_interface_contract::WriteRequest>(sent->packet->message);
    EXPECT_EQ(write.payload, c.payload);
  }
  EXPECT_FALSE(sensor_.next(100ms).has_value());  // one attempt each, no retry
  EXPECT_EQ(log_.count(Level::Warn, "push_dest"), 0u);
}

TEST_F(PushDestinationWrite, AGroupThatIsNoAddressIsWarnedAboutAndNothingIsWritten) {
  auto io = stelor_register_io::spawn(pool_.get_executor(), sensor_.address());
  // The warning is counted at once, without polling, so it must be logged before
  // start_push_destination returns.
  start_push_destination(pool_.get_executor(), io.handle, StreamTransport::Multicast, "239.255.48");
  EXPECT_EQ(
      log_.count(Level::Warn,
                 "not setting push_dest_ip: invalid push destination IP '239.255.48': invalid IPv4 address syntax"),
      1u);
  EXPECT_FALSE(sensor_.next(100ms).has_value());
}

TEST_F(PushDestinationWrite, AFailedWriteIsWarnedAboutOnce) {
  // The actor gets an address it cannot use, so the write fails. The test expects that warning
  // exactly once, under the client's log target.
  auto io = stelor_register_io::spawn(pool_.get_executor(), "not-an-address");
  start_push_destination(pool_.get_executor(), io.handle, StreamTransport::Unicast, "239.255.48.84");
  EXPECT_TRUE(logged(Level::Warn, "failed to set network.push_dest_ip: register-io actor is not running"));
  const auto records = log_.records();
  const auto warning = std::find_if(records.begin(), records.end(), [](const auto& record) {
    return record.message.starts_with("failed to set network.push_dest_ip");
  });
  ASSERT_NE(warning, records.end());
  EXPECT_EQ(warning->target, "stelor_client::stelor_client");
}

}  // namespace
}  // namespace quelto::stelor_client
