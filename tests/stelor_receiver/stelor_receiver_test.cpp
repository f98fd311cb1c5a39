/*
 * Tests StelorReceiver end to end over loopback UDP. create() validates a ReceiverConfig, and the
 * result is then started either as a task on an asio executor (start_receiver_task) or on a thread
 * of its own (start_receiver_thread). Either way it pushes ReceiverBatch values into a bounded
 * channel, which the tests drain by running receive coroutines on a thread pool. Datagrams come
 * from a UdpSender loaded with heartbeat and peaks datagrams from test helpers. The checks cover
 * batch sizes, ordering, the counters from generate_drops_report, the shutdown log lines on reset,
 * the size ceilings in the configuration, and multicast inside a private network namespace.
 */
#include "stelor_receiver/stelor_receiver.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <limits>
#include <numeric>
#include <thread>

#include "logging_utils/log_capture.h"
#include "support/network_namespace.h"
#include "support/stream_datagrams.h"
#include "udp_base/udp_sender.h"

namespace quelto::stelor_receiver {
namespace {

using logging_utils::Level;

// Fixture that owns a two-thread pool for channels and receive coroutines, and a log capture that
// sees the receiver's log lines.
class StelorReceiverTest : public ::testing::Test {
 protected:
  // Binding to port 0 lets the system pick a free port, which tests read back through
  // local_port(). The multicast group is joined on the loopback interface. A batch size of 4 makes
  // ten messages span several batches.
  ReceiverConfig loopback_config(std::string bind_addr = "127.0.0.1:0") {
    ReceiverConfig config;
    config.multicast =
        udp_base::MulticastReceiverConfig::with_interface(std::move(bind_addr), "239.255.48.84", "127.0.0.1");
    config.batch_size = 4;
    return config;
  }
  std::optional<ReceiverBatch> next_batch(BatchReceiver& receiver) {
    // Runs one receive on a strand of the pool and blocks until it completes. An empty optional
    // means the channel has closed.
    return asio::co_spawn(asio::make_strand(pool_), receiver.receive(), asio::use_future).get();
  }

  asio::thread_pool pool_{2};
  logging_utils::LogCapture capture_;
};

TEST_F(StelorReceiverTest, ReceivesTheStreamOverLoopback) {
  auto [sender, batches] = async::make_bounded_channel<ReceiverBatch>(pool_.get_executor(), 10);
  auto created = StelorReceiver::create(loopback_config());
  ASSERT_TRUE(created.has_value());
  // A started receiver is held by pointer. The reset() calls below destroy it, and that
  // destruction is what logs the shutdown summary.
  auto receiver = StelorReceiver::start_receiver_task(std::move(*created), pool_.get_executor(), std::move(sender));
  ASSERT_TRUE(receiver.has_value()) << receiver.error().to_string();
  ASSERT_NE((*receiver)->local_port(), 0);

  auto udp = udp_base::UdpSender::create(
      udp_base::UnicastSenderConfig{"127.0.0.1:0", "127.0.0.1:" + std::to_string((*receiver)->local_port())});
  ASSERT_TRUE(udp.has_value());
  // A heartbeat arrives as two messages, the sensor state and its embedded peaks. With the eight
  // standalone peaks that follow, ten messages are expected in all.
  ASSERT_TRUE(udp->send(test_support::heartbeat_datagram(0, 20, 7, 0)));
  for (std::uint16_t i = 0; i < 8; ++i) ASSERT_TRUE(udp->send(test_support::peaks_datagram(i, i + 1)));

  std::vector<ReceiverMessage> messages;
  while (messages.size() < 10) {
    auto batch = next_batch(batches);
    ASSERT_TRUE(batch.has_value());
    EXPECT_LE(batch->size(), 4u);
    messages.insert(messages.end(), batch->begin(), batch->end());
  }
  // Message 0 is the heartbeat's state and message 1 its embedded peaks, so the standalone peaks
  // start at index 2.
  EXPECT_EQ(std::get<quelto_types::SensorStateRawV1>(messages[0]).last_heartbeat_frame(), 7u);
  for (std::uint16_t i = 0; i < 8; ++i) {
    EXPECT_EQ(std::get<stelor_interface_contract::PeaksMessage>(messages[2 + i]).ramp_counter(), i + 1);
  }
  // The eight standalone peaks count as 7, because the first one only starts the sequence.
  EXPECT_EQ((*receiver)->generate_drops_report().peaks_received, 7u);

  // Destroying the receiver logs a single shutdown summary with the totals and drop counts.
  receiver->reset();
  EXPECT_EQ(capture_.count(Level::Info, "StelorReceiver shutting down"), 1u);
  EXPECT_EQ(capture_.count(Level::Info, "Total received DSP messages: 7"), 1u);
  EXPECT_EQ(capture_.count(Level::Info, "No DSP UDP drops"), 1u);
  EXPECT_EQ(capture_.count(Level::Info, "No backpressure drops"), 1u);
}

// Bursts with pauses longer than a round between them: the receiver goes from
// reading in rounds back to waiting each time, and every burst reaches the
// channel whole with no datagram after it to push it along; so it does with
// host timestamps, read as they come.
TEST_F(StelorReceiverTest, BurstsWithPausesBetweenThemArriveWholeReadInRoundsOrAsTheyCome) {
  // With use_msg_timestamp the receiver reads in rounds; without it, it takes datagrams as they
  // come.
  for (const bool sensor_time : {true, false}) {
    SCOPED_TRACE(sensor_time ? "read in rounds" : "read as they come");
    ReceiverConfig config = loopback_config();
    config.use_msg_timestamp = sensor_time;
    auto [sender, batches] = async::make_bounded_channel<ReceiverBatch>(pool_.get_executor(), 100);
    // The result of create() is dereferenced without a check because this configuration is valid.
    auto receiver = StelorReceiver::start_receiver_thread(*StelorReceiver::create(config), std::move(sender));
    ASSERT_TRUE(receiver.has_value()) << receiver.error().to_string();
    auto udp = udp_base::UdpSender::create(
        udp_base::UnicastSenderConfig{"127.0.0.1:0", "127.0.0.1:" + std::to_string((*receiver)->local_port())});
    ASSERT_TRUE(udp.has_value());

    std::uint16_t ramp = 0;
    for (std::uint16_t burst = 0; burst < 4; ++burst) {
      // Five peaks and a heartbeat, which hands on the batch before it and its own.
      for (int i = 0; i < 5; ++i, ++ramp) ASSERT_TRUE(udp->send(test_support::peaks_datagram(ramp, ramp)));
      // The heartbeat carries the next ramp value, so each burst yields 5 peaks plus 2 heartbeat
      // messages, 7 in all.
      ASSERT_TRUE(udp->send(test_support::heartbeat_datagram(burst, 20, burst, ramp)));
      ++ramp;
      std::size_t messages = 0;
      while (messages < 7) {
        auto batch = asio::co_spawn(asio::make_strand(pool_), batches.receive(), asio::use_future);
        // A bounded wait, so a burst held back inside the receiver fails the test instead of
        // hanging it.
        ASSERT_EQ(batch.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "burst " << burst;
        const auto taken = batch.get();
        ASSERT_TRUE(taken.has_value());
        messages += taken->size();
      }
      EXPECT_EQ(messages, 7u);
      // A pause in the stream, longer than a round.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Four bursts of five standalone peaks make 20, less the first, which starts the sequence: 19.
    EXPECT_EQ((*receiver)->generate_drops_report().peaks_received, 19u);
  }
}

// The bad bind address passes create() and fails only at start. The receiver is then destroyed,
// logging its summary with zero messages, and the channel's sender is released with it.
TEST_F(StelorReceiverTest, EndpointErrorsDropTheReceiverAndReleaseTheChannel) {
  auto [sender, batches] = async::make_bounded_channel<ReceiverBatch>(pool_.get_executor(), 10);
  auto created = StelorReceiver::create(loopback_config("not-an-address"));
  ASSERT_TRUE(created.has_value());
  const auto started =
      StelorReceiver::start_receiver_task(std::move(*created), pool_.get_executor(), std::move(sender));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().to_string(), "invalid socket address syntax");
  EXPECT_EQ(capture_.count(Level::Info, "StelorReceiver shutting down"), 1u);
  EXPECT_EQ(capture_.count(Level::Info, "Total received DSP messages: 0"), 1u);
  // With the sender gone, the channel is closed and receive yields nothing.
  EXPECT_FALSE(next_batch(batches).has_value());
}

TEST_F(StelorReceiverTest, ABacklogOfMoreThanOneReadIsDrainedInOrder) {
  // The runtime is held busy while the datagrams queue up in the socket.
  asio::thread_pool runtime(1);
  std::promise<void> release;
  // The single runtime thread is held on this wait, so the receive task cannot run until the
  // release below.
  asio::post(runtime, [held = release.get_future().share()] { held.wait(); });
  auto [sender, batches] = async::make_bounded_channel<ReceiverBatch>(runtime.get_executor(), 100);
  auto receiver = StelorReceiver::start_receiver_task(*StelorReceiver::create(loopback_config()),
                                                      runtime.get_executor(), std::move(sender));
  ASSERT_TRUE(receiver.has_value()) << receiver.error().to_string();
  auto udp = udp_base::UdpSender::create(
      udp_base::UnicastSenderConfig{"127.0.0.1:0", "127.0.0.1:" + std::to_string((*receiver)->local_port())});
  ASSERT_TRUE(udp.has_value());
  constexpr std::uint16_t kQueued = 100;  // more than three reads of 32
  for (std::uint16_t i = 0; i < kQueued; ++i) ASSERT_TRUE(udp->send(test_support::peaks_datagram(i, i)));
  // Releasing the runtime lets the task drain the whole backlog the socket has queued.
  release.set_value();

  std::vector<std::uint16_t> ramps;
  while (ramps.size() < kQueued) {
    auto batch = next_batch(batches);
    ASSERT_TRUE(batch.has_value());
    for (const auto& message : *batch)
      ramps.push_back(std::get<stelor_interface_contract::PeaksMessage>(message).ramp_counter());
  }
  std::vector<std::uint16_t> in_order(kQueued);
  std::iota(in_order.begin(), in_order.end(), std::uint16_t{0});
  EXPECT_EQ(ramps, in_order);
  const auto report = (*receiver)->generate_drops_report();
  // 100 sent, less the first, which starts the sequence.
  EXPECT_EQ(report.peaks_received, kQueued - 1u);
  EXPECT_EQ(report.peaks_dropped, 0u);
}

TEST_F(StelorReceiverTest, OnItsOwnThreadItDrainsTheSocketWhileTheRuntimeIsBusy) {
  // The runtime the batches go to is held busy throughout the sending.
  asio::thread_pool runtime(1);
  std::promise<void> release;
  asio::post(runtime, [held = release.get_future().share()] { held.wait(); });
  auto [sender, batches] = async::make_bounded_channel<ReceiverBatch>(runtime.get_executor(), 100);
  // This receiver reads on a thread of its own, so the busy runtime does not stop it from
  // counting.
  auto receiver = StelorReceiver::start_receiver_thread(*StelorReceiver::create(loopback_config()), std::move(sender));
  ASSERT_TRUE(receiver.has_value()) << receiver.error().to_string();
  auto udp = udp_base::UdpSender::create(
      udp_base::UnicastSenderConfig{"127.0.0.1:0", "127.0.0.1:" + std::to_string((*receiver)->local_port())});
  ASSERT_TRUE(udp.has_value());
  constexpr std::uint16_t kSent = 40;
  for (std::uint16_t i = 0; i < kSent; ++i) ASSERT_TRUE(udp->send(test_support::peaks_datagram(i, i)));

  // The first datagram only starts the sequence; every later one is counted
  // as it leaves the socket, though the runtime can run nothing yet.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls the counter for up to 30 seconds while the runtime is still held.
  while ((*receiver)->generate_drops_report().peaks_received < kSent - 1u &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ((*receiver)->generate_drops_report().peaks_received, kSent - 1u);
  release.set_value();

  std::vector<std::uint16_t> ramps;
  while (ramps.size() < kSent) {
    // The runtime has one thread, so spawning straight onto it needs no strand.
    auto batch = asio::co_spawn(runtime, batches.receive(), asio::use_future).get();
    ASSERT_TRUE(batch.has_value());
    for (const auto& message : *batch)
      ramps.push_back(std::get<stelor_interface_contract::PeaksMessage>(message).ramp_counter());
  }
  std::vector<std::uint16_t> in_order(kSent);
  std::iota(in_order.begin(), in_order.end(), std::uint16_t{0});
  EXPECT_EQ(ramps, in_order);
  EXPECT_EQ((*receiver)->generate_drops_report().backpressure_drops, 0u);
  receiver->reset();  // returns once the thread has ended
  EXPECT_EQ(capture_.count(Level::Info, "StelorReceiver shutting down"), 1u);
}

TEST_F(StelorReceiverTest, ItsOwnThreadEndsWhenThePipelineLetsGo) {
  auto [sender, batches] = async::make_bounded_channel<ReceiverBatch>(pool_.get_executor(), 10);
  auto receiver = StelorReceiver::start_receiver_thread(*StelorReceiver::create(loopback_config()), std::move(sender));
  ASSERT_TRUE(receiver.has_value()) << receiver.error().to_string();
  { const BatchReceiver gone = std::move(batches); }
  auto udp = udp_base::UdpSender::create(
      udp_base::UnicastSenderConfig{"127.0.0.1:0", "127.0.0.1:" + std::to_string((*receiver)->local_port())});
  ASSERT_TRUE(udp.has_value());
  ASSERT_TRUE(udp->send(test_support::heartbeat_datagram(0, 20, 7, 0)));  // flushed at once
  (*receiver)->join_task();
  EXPECT_FALSE((*receiver)->task_failure().has_value());
  EXPECT_EQ(capture_.count(Level::Info, "Receiver loop exiting cleanly due to downstream disconnect"), 1u);
  receiver->reset();
}

TEST_F(StelorReceiverTest, InvalidConfigurationIsRefused) {
  ReceiverConfig config;
  // A batch must hold at least a heartbeat and its embedded peaks, so anything below 2, zero
  // included, is refused.
  config.batch_size = 0;
  EXPECT_EQ(StelorReceiver::create(config).error().to_string(),
            "batch_size must be at least 2 (to hold a heartbeat + its embedded peaks), got 0");
}

// A size no process could allocate is refused before anything is allocated,
// instead of ending the receive task (or the process) when it starts.
TEST_F(StelorReceiverTest, SizesBeyondTheirCeilingAreRefused) {
  // 2^50, far above any ceiling, but well inside uint64.
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 50;
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  const struct Case {
    // A pointer to member, so that one loop can set each size field in turn.
    std::uint64_t ReceiverConfig::*size;
    std::uint64_t value;
    const char* error;
  } cases[] = {
      {&ReceiverConfig::batch_size, kMaxBatchSize + 1, "batch_size must be at most 1024, got 1025"},
      {&ReceiverConfig::batch_size, kHuge, "batch_size must be at most 1024, got 1125899906842624"},
      {&ReceiverConfig::batch_size, kLargest, "batch_size must be at most 1024, got 18446744073709551615"},
      {&ReceiverConfig::recv_buffer_size, kMaxRecvBufferSize + 1,
       "recv_buffer_size must be at most 65536 bytes, got 65537"},
      {&ReceiverConfig::recv_buffer_size, kHuge, "recv_buffer_size must be at most 65536 bytes, got 1125899906842624"},
      {&ReceiverConfig::recv_buffer_size, kLargest,
       "recv_buffer_size must be at most 65536 bytes, got 18446744073709551615"},
      {&ReceiverConfig::channel_capacity, kMaxChannelCapacity + 1, "channel_capacity must be at most 1024, got 1025"},
      {&ReceiverConfig::channel_capacity, kLargest, "channel_capacity must be at most 1024, got 18446744073709551615"},
  };
  for (const Case& c : cases) {
    ReceiverConfig config = loopback_config();
    // Every other field keeps the valid loopback settings, so only the size under test can cause
    // the refusal.
    config.*c.size = c.value;
    const auto created = StelorReceiver::create(config);
    ASSERT_FALSE(created.has_value()) << c.error;
    EXPECT_EQ(created.error().to_string(), c.error);
  }
}

TEST_F(StelorReceiverTest, ReceivesWithEverySizeAtItsCeiling) {
  ReceiverConfig config = loopback_config();
  config.batch_size = kMaxBatchSize;
  config.recv_buffer_size = kMaxRecvBufferSize;
  config.channel_capacity = kMaxChannelCapacity;
  // The channel is made as large as the configured capacity ceiling.
  auto [sender, batches] = async::make_bounded_channel<ReceiverBatch>(pool_.get_executor(), config.channel_capacity);
  auto created = StelorReceiver::create(config);
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  auto receiver = StelorReceiver::start_receiver_task(std::move(*created), pool_.get_executor(), std::move(sender));
  ASSERT_TRUE(receiver.has_value()) << receiver.error().to_string();

  auto udp = udp_base::UdpSender::create(
      udp_base::UnicastSenderConfig{"127.0.0.1:0", "127.0.0.1:" + std::to_string((*receiver)->local_port())});
  ASSERT_TRUE(udp.has_value());
  ASSERT_TRUE(udp->send(test_support::heartbeat_datagram(0, 20, 7, 0)));
  // Even with a batch of 1024, a heartbeat goes out without waiting for the batch to fill.
  const auto batch = next_batch(batches);  // a heartbeat is flushed at once
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ(std::get<quelto_types::SensorStateRawV1>((*batch)[0]).last_heartbeat_frame(), 7u);
}

TEST_F(StelorReceiverTest, ReceivesAMulticastStreamInAPrivateNetwork) {
  // Skips with the reason given when no private network can be entered.
  if (const auto why = enter_private_network()) GTEST_SKIP() << *why;
  auto [sender, batches] = async::make_bounded_channel<ReceiverBatch>(pool_.get_executor(), 10);
  // Binding to the wildcard address lets the socket receive datagrams sent to the multicast group.
  auto receiver = StelorReceiver::start_receiver_task(*StelorReceiver::create(loopback_config("0.0.0.0:0")),
                                                      pool_.get_executor(), std::move(sender));
  ASSERT_TRUE(receiver.has_value()) << receiver.error().to_string();
  auto udp = udp_base::UdpSender::create(
      udp_base::MulticastSenderConfig{"127.0.0.1:0", "239.255.48.84:" + std::to_string((*receiver)->local_port()), 1});
  ASSERT_TRUE(udp.has_value());
  ASSERT_TRUE(udp->send(test_support::heartbeat_datagram(9, 20, 3)));
  const auto batch = next_batch(batches);
  ASSERT_TRUE(batch.has_value());
  // The heartbeat reaches the channel as its two messages.
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ(std::get<quelto_types::SensorStateRawV1>((*batch)[0]).total_frame_count(), 3u);
}

}  // namespace
}  // namespace quelto::stelor_receiver
