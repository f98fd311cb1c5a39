// The comms monitor: the verdict on a window of probe outcomes, and the
// probing loop against the software sensor (answering, losing or delaying a
// reply), a silent peer, and a sensor that starts and stops streaming.

#include "stelor_client/comms_monitor.h"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <thread>

#include "stelor_sim/stelor_sim.h"
#include "stelor_sim/test_host.h"
#include "support/scripted_peer.h"

namespace quelto::stelor_client {
namespace {

using namespace std::chrono_literals;
using quelto_types::CommsHealth;
using quelto_types::CommsVerdict;

TEST(CommsVerdict, FollowsTheWindowOfOutcomes) {
  struct Step {
    const char* name;
    int answered;  // then this many answered probes
    int lost;      // then this many unanswered ones
    std::uint32_t ok_count;
    std::uint32_t probe_count;
    CommsVerdict verdict;
  };
  // Cumulative: each step continues the window of the one before.
  const Step answering[] = {
      {"no probe yet", 0, 0, 0, 0, CommsVerdict::Unknown},
      {"19 answered", 19, 0, 19, 19, CommsVerdict::Unknown},
      {"the 20th answered", 1, 0, 20, 20, CommsVerdict::Healthy},
      {"120 answered", 100, 0, 100, 100, CommsVerdict::Healthy},
      {"then one lost", 0, 1, 99, 100, CommsVerdict::Degraded},
      {"99 more answered", 99, 0, 100 - 1, 100, CommsVerdict::Degraded},
      {"the lost one leaves the window", 1, 0, 100, 100, CommsVerdict::Healthy},
      {"100 lost", 0, 100, 0, 100, CommsVerdict::Lost},
  };
  ProbeWindow window;
  for (const Step& step : answering) {
    SCOPED_TRACE(step.name);
    for (int i = 0; i < step.answered; ++i) window.record(true);
    for (int i = 0; i < step.lost; ++i) window.record(false);
    const CommsHealth health = window.health();
    EXPECT_EQ(health.ok_count, step.ok_count);
    EXPECT_EQ(health.probe_count, step.probe_count);
    EXPECT_EQ(health.verdict, step.verdict);
  }

  ProbeWindow silent;
  silent.record(false);
  EXPECT_EQ(silent.health().verdict, CommsVerdict::Lost);
  EXPECT_EQ(silent.health().probe_count, 1u);
  silent.record(true);
  EXPECT_EQ(silent.health().verdict, CommsVerdict::Degraded);
  silent.clear();
  EXPECT_TRUE(silent.empty());
  EXPECT_EQ(silent.health().verdict, CommsVerdict::Unknown);
}

class CommsMonitorTest : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kGenerousDeadline{500};

  void TearDown() override {
    monitor_.abort();
    monitor_.join();
  }

  // Probes judged against `probe_deadline`: generous where a test is about
  // what the monitor makes of answers and silences, so that a slow machine
  // (a sanitizer build) answers in time all the same.
  void start_sensor(std::chrono::milliseconds probe_deadline = kGenerousDeadline) {
    start_sim();
    start_monitor(sim_->control_address(), probe_deadline);
  }
  void start_sim() {
    stelor_sim::SimConfig config;
    config.control_addr = "127.0.0.1:0";
    config.data_port = stelor_sim::testing::port_of(stream_sink_);
    sim_ = std::move(*stelor_sim::StelorSim::start(config));
  }
  void start_monitor(const std::string& target, std::chrono::milliseconds probe_deadline = kGenerousDeadline) {
    io_.emplace(stelor_register_io::spawn(pool_.get_executor(), target));
    monitor_ = async::TaskHandle::spawn(pool_.get_executor(), "comms monitor",
                                        run_comms_loop(io_->handle, sensor_state_, session_, health_, probe_deadline));
  }

  // The first record that satisfies `wanted`, checking that every record
  // seen on the way obeys the verdict rule; none after `timeout`.
  std::optional<CommsHealth> wait_for(const std::function<bool(const CommsHealth&)>& wanted,
                                      std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      const CommsHealth health = health_->read();
      EXPECT_EQ(health.verdict, comms_verdict(health.ok_count, health.probe_count));
      seen_.push_back(health);
      if (wanted(health)) return health;
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }
  std::optional<CommsHealth> wait_until_healthy() {
    return wait_for([](const CommsHealth& health) { return health.probe_count >= 25; });
  }

  asio::thread_pool pool_{2};
  // Where the sensor's heartbeats go; nobody reads them.
  udp_base::FileDescriptor stream_sink_ = stelor_sim::testing::loopback_socket();
  std::unique_ptr<stelor_sim::StelorSim> sim_;
  std::optional<stelor_register_io::SpawnedRegisterIo> io_;
  std::shared_ptr<stelor_pipeline::SharedSensorState> sensor_state_ =
      std::make_shared<stelor_pipeline::SharedSensorState>();
  // Heartbeats arrive, unless a test says otherwise.
  std::shared_ptr<SharedSession> session_ =
      std::make_shared<SharedSession>(SessionRecord{.link = quelto_types::SessionLink::Connected});
  std::shared_ptr<SharedCommsHealth> health_ = std::make_shared<SharedCommsHealth>();
  async::TaskHandle monitor_;
  std::vector<CommsHealth> seen_;
};

TEST_F(CommsMonitorTest, AnAnsweringSensorIsUnknownForNineteenProbesThenHealthy) {
  start_sensor();
  const auto healthy = wait_until_healthy();
  ASSERT_TRUE(healthy.has_value());
  EXPECT_EQ(healthy->verdict, CommsVerdict::Healthy);
  EXPECT_EQ(healthy->ok_count, healthy->probe_count);
  for (const CommsHealth& health : seen_) {
    EXPECT_EQ(health.verdict, health.probe_count < 20 ? CommsVerdict::Unknown : CommsVerdict::Healthy);
  }
}

TEST_F(CommsMonitorTest, AReplyLostOrLateCountsAsLost) {
  const struct {
    const char* name;
    std::function<void(stelor_sim::StelorSim&)> fault;
  } cases[] = {
      {"lost", [](stelor_sim::StelorSim& sim) { sim.lose_next_replies(1); }},
      {"late", [](stelor_sim::StelorSim& sim) { sim.delay_next_replies(1, kGenerousDeadline + 100ms); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_sensor();
    ASSERT_TRUE(wait_until_healthy().has_value());
    c.fault(*sim_);
    const auto degraded = wait_for([](const CommsHealth& health) { return health.ok_count < health.probe_count; });
    ASSERT_TRUE(degraded.has_value());
    EXPECT_EQ(degraded->ok_count, degraded->probe_count - 1);
    EXPECT_EQ(degraded->verdict, CommsVerdict::Degraded);
    TearDown();
  }
}

// At the client's own 8 ms deadline: replies that all come 200 ms late are
// all lost, each one long after later probes went out. (Closer to the
// deadline, a machine that did not run the client for longer than the delay
// may run the reply's completion before the timer's.)
TEST_F(CommsMonitorTest, RepliesTwoHundredMillisecondsLateAreLostAtTheEightMillisecondDeadline) {
  start_sim();
  sim_->delay_next_replies(1000, 200ms);  // before the first probe goes out
  start_monitor(sim_->control_address(), kProbeDeadline);
  const auto lost = wait_for([](const CommsHealth& health) { return health.probe_count >= 3; });
  ASSERT_TRUE(lost.has_value());
  for (const CommsHealth& health : seen_) EXPECT_EQ(health.ok_count, 0u);
  EXPECT_EQ(lost->verdict, CommsVerdict::Lost);
}

TEST_F(CommsMonitorTest, ASilentSensorIsLostFromTheFirstProbe) {
  test_support::ScriptedPeer silent;
  start_monitor(silent.address());
  const auto lost = wait_for([](const CommsHealth& health) { return health.probe_count >= 3; });
  ASSERT_TRUE(lost.has_value());
  for (const CommsHealth& health : seen_) {
    EXPECT_EQ(health.ok_count, 0u);
    EXPECT_EQ(health.verdict, health.probe_count == 0 ? CommsVerdict::Unknown : CommsVerdict::Lost);
  }
}

TEST_F(CommsMonitorTest, StreamingResetsTheRecordAndStopsTheProbes) {
  start_sensor();
  ASSERT_TRUE(wait_until_healthy().has_value());

  quelto_types::SensorStateRawV1 streaming;
  streaming.bytes[quelto_types::snapshot_offsets::kSdlState] =
      static_cast<std::uint8_t>(stelor_interface_contract::SdlState::PointCloud);
  sensor_state_->write(streaming);
  const auto reset = wait_for([](const CommsHealth& health) { return health.probe_count == 0; });
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ(reset->ok_count, 0u);
  EXPECT_EQ(reset->verdict, CommsVerdict::Unknown);
  // A probe already on the wire when the state changed may still be answered.
  std::this_thread::sleep_for(20ms);
  const auto reads = sim_->counter(stelor_sim::SimCounter::RegisterReads);
  std::this_thread::sleep_for(100ms);  // ten rounds of the monitor
  EXPECT_EQ(sim_->counter(stelor_sim::SimCounter::RegisterReads), reads);
  EXPECT_EQ(health_->read().probe_count, 0u);

  sensor_state_->write(quelto_types::SensorStateRawV1{});
  const auto fresh = wait_for([](const CommsHealth& health) { return health.probe_count > 0; });
  ASSERT_TRUE(fresh.has_value());
  EXPECT_LT(fresh->probe_count, 20u);
  EXPECT_EQ(fresh->verdict, CommsVerdict::Unknown);
}

// The last heartbeat said the sensor streams, but heartbeats stopped: the
// link is probed again, to tell whether the sensor still answers (and to
// tell one that started again where the host is).
TEST_F(CommsMonitorTest, ASensorWhoseHeartbeatsStoppedIsProbedThoughItLastSaidItStreams) {
  quelto_types::SensorStateRawV1 streaming;
  streaming.bytes[quelto_types::snapshot_offsets::kSdlState] =
      static_cast<std::uint8_t>(stelor_interface_contract::SdlState::PointCloud);
  sensor_state_->write(streaming);
  for (const auto link : {quelto_types::SessionLink::Silent, quelto_types::SessionLink::Waiting,
                          quelto_types::SessionLink::Recovering}) {
    SCOPED_TRACE(quelto_types::name(link));
    session_->write(SessionRecord{.link = link});
    start_sensor();
    const auto probed = wait_for([](const CommsHealth& health) { return health.probe_count >= 3; });
    ASSERT_TRUE(probed.has_value());
    EXPECT_GT(probed->ok_count, 0u);
    TearDown();
  }
}

}  // namespace
}  // namespace quelto::stelor_client
