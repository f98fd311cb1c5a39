// Anyone on the network can reach the stream port. The client takes the
// stream only from the sensor it names, unless told to accept any sender.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "stelor_client/stelor_client_handle.h"
#include "stelor_sim/stelor_sim.h"
#include "support/loopback_client.h"
#include "support/network_namespace.h"
#include "support/process_stats.h"
#include "support/stream_datagrams.h"

namespace quelto::stelor_client {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kForgedFrameCount = 1'000'000'000'000;

// Sends from 127.0.0.2: on loopback another host, as far as the client can tell.
class Forger {
 public:
  // To 127.0.0.1 or, given a group, to that multicast group.
  explicit Forger(std::uint16_t target_port, in_addr_t target_ip = htonl(INADDR_LOOPBACK))
      : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7F000002);
    bound_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0;
    target_ = test_support::loopback(target_port);
    target_.sin_addr.s_addr = target_ip;
  }
  ~Forger() { ::close(socket_); }
  bool bound() const { return bound_; }

  // A heartbeat claiming an absurd frame count, then a peaks message.
  void send_pair(std::uint16_t seq) {
    send(test_support::heartbeat_datagram(seq, 40, kForgedFrameCount));
    send(test_support::peaks_datagram(seq, 7));
  }
  std::uint64_t sent() const { return sent_; }

 private:
  void send(const std::vector<std::uint8_t>& datagram) {
    if (::sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target_),
                 sizeof target_) == static_cast<ssize_t>(datagram.size())) {
      ++sent_;
    }
  }

  int socket_;
  bool bound_ = false;
  sockaddr_in target_{};
  std::uint64_t sent_ = 0;
};

bool forged(const quelto_types::SensorStateRawV1& state) { return state.total_frame_count() == kForgedFrameCount; }

class ForeignSender : public ::testing::TestWithParam<bool> {};

TEST_P(ForeignSender, OnlyTheSensorFeedsTheClientUnlessAnySenderIsAccepted) {
  const bool accept_any_sender = GetParam();
  const std::uint16_t port = test_support::free_loopback_port();
  StelorConfig config = test_support::loopback_client_config(port, "127.0.0.1:9");
  config.observer_only = true;
  config.receiver.use_msg_timestamp = false;
  config.receiver.accept_any_sender = accept_any_sender;
  auto handle = std::move(*StelorClientHandle::create(config));
  ASSERT_TRUE(handle->start().has_value());
  auto sim = std::move(*stelor_sim::StelorSim::start(test_support::streaming_sensor_config(port)));
  Forger forger(port);
  ASSERT_TRUE(forger.bound());

  bool forged_state_seen = false;
  std::size_t frames = 0;
  for (std::uint16_t seq = 0; seq < 300; ++seq) {
    forger.send_pair(seq);
    std::this_thread::sleep_for(1ms);
    forged_state_seen |= forged(handle->client().sensor_state_raw());
    while (auto frame = handle->try_receive_frame()) {
      ++frames;
      forged_state_seen |= forged((*frame)->meta().sensor_state);
    }
  }
  const auto foreign = [&] { return handle->client().receiver_drops_report()->foreign_datagrams; };
  // What the kernel found no room for (the sensor's or the forger's) never reached the client.
  const auto kernel_drops = [&] { return test_support::loopback_port_drops(port).value_or(0); };
  for (int i = 0; i < 10000 && !accept_any_sender && foreign() + kernel_drops() < forger.sent(); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  sim->stop();

  EXPECT_GT(frames, 0u);
  if (accept_any_sender) {
    EXPECT_EQ(foreign(), 0u);
    EXPECT_TRUE(forged_state_seen);
  } else {
    EXPECT_LE(foreign(), forger.sent());
    EXPECT_GE(foreign() + kernel_drops(), forger.sent());
    EXPECT_FALSE(forged_state_seen);
  }
}

INSTANTIATE_TEST_SUITE_P(SenderRule, ForeignSender, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AnySender" : "SensorOnly"; });

// On a multicast stream the kernel already refuses the forger's datagrams
// (a source-specific join), so none even reach the client to be counted;
// a client accepting any sender shows that they were on the group.
TEST(ForeignSenderMulticast, TheGroupIsJoinedForTheSensorOnly) {
  if (const auto why = enter_private_network()) GTEST_SKIP() << *why;
  constexpr std::uint16_t kPort = 5678;
  stelor_sim::SimConfig sensor = test_support::streaming_sensor_config(kPort);
  sensor.push_to = "239.255.48.84:5678";

  StelorConfig config = test_support::loopback_client_config(kPort, "127.0.0.1:9");
  config.receiver.multicast.bind_addr = "0.0.0.0:5678";
  config.receiver.use_msg_timestamp = false;
  config.observer_only = true;
  auto sensor_only = std::move(*StelorClientHandle::create(config));
  config.receiver.accept_any_sender = true;
  auto any_sender = std::move(*StelorClientHandle::create(config));
  ASSERT_TRUE(sensor_only->start().has_value());
  ASSERT_TRUE(any_sender->start().has_value());
  auto sim = std::move(*stelor_sim::StelorSim::start(sensor));
  Forger forger(kPort, htonl(0xEFFF3054));
  ASSERT_TRUE(forger.bound());

  bool forged_seen_by_sensor_only = false;
  bool forged_seen_by_any_sender = false;
  std::size_t frames = 0;
  for (std::uint16_t seq = 0; seq < 300 || (frames == 0 && seq < 3000); ++seq) {
    forger.send_pair(seq);
    std::this_thread::sleep_for(1ms);
    forged_seen_by_sensor_only |= forged(sensor_only->client().sensor_state_raw());
    forged_seen_by_any_sender |= forged(any_sender->client().sensor_state_raw());
    while (auto frame = sensor_only->try_receive_frame()) ++frames;
  }
  sim->stop();

  EXPECT_GT(frames, 0u);
  EXPECT_TRUE(forged_seen_by_any_sender);
  EXPECT_FALSE(forged_seen_by_sensor_only);
  EXPECT_EQ(sensor_only->client().receiver_drops_report()->foreign_datagrams, 0u);
}

// Refused when the configuration is made, not at each start of a client that
// could never run.
TEST(ForeignSender, AnIpv6SensorAddressCannotVouchForTheIpv4StreamUnlessAnySenderIsAccepted) {
  StelorConfig config = test_support::loopback_client_config(test_support::free_loopback_port(), "[::1]:1234");
  config.observer_only = true;
  const auto refused = StelorClientHandle::create(config);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().to_string().find("set receiver.accept_any_sender"), std::string::npos);

  config.receiver.accept_any_sender = true;
  auto accepting = std::move(*StelorClientHandle::create(config));
  EXPECT_TRUE(accepting->start().has_value());
  EXPECT_TRUE(accepting->is_running());
}

}  // namespace
}  // namespace quelto::stelor_client
