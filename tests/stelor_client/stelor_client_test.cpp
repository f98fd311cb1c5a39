// The client's lifecycle against the software sensor: starting, stopping
// and starting again, observer-only clients, multicast with two clients,
// failed starts, heartbeats, slow readers and termination signals.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <limits>
#include <thread>

#include "logging_utils/log_capture.h"
#include "stelor_client/stelor_client_handle.h"
#include "stelor_sim/stelor_sim.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/loopback_client.h"
#include "support/loopback_sockets.h"
#include "support/network_namespace.h"

namespace quelto::stelor_client {
namespace {

using namespace std::chrono_literals;
using logging_utils::Level;
using quelto_types::CommsVerdict;
using quelto_types::SdlStatus;
using quelto_types::SyncQuality;
using stelor_sim::SimCounter;
using stelor_sim::StelorSim;
using test_support::receive_frames;

std::unique_ptr<StelorClientHandle> make_handle(StelorConfig config) {
  auto handle = StelorClientHandle::create(std::move(config));
  EXPECT_TRUE(handle.has_value()) << handle.error().to_string();
  return handle ? std::move(*handle) : nullptr;
}

using test_support::eventually;

class ClientOnTheSoftwareSensor : public ::testing::Test {
 protected:
  void start_sensor(stelor_sim::SimConfig config) {
    auto started = StelorSim::start(std::move(config));
    ASSERT_TRUE(started.has_value()) << started.error().to_string();
    sim_ = std::move(*started);
  }
  StelorConfig client_config() const { return test_support::loopback_client_config(port_, sim_->control_address()); }

  logging_utils::LogCapture log_;
  std::uint16_t port_ = test_support::free_loopback_port();
  std::unique_ptr<StelorSim> sim_;
};

// Two full start/stop cycles on one handle, with the sensor streaming throughout. Each cycle
// checks that a second start is refused, that frames flow, and that a stop resets the link and
// clock records.
TEST_F(ClientOnTheSoftwareSensor, StartStopStartWithFramesFlowingEachTime) {
  start_sensor(test_support::streaming_sensor_config(port_));
  auto handle = make_handle(client_config());
  ASSERT_TRUE(handle);
  // A handle that has just been created has not started anything yet.
  EXPECT_FALSE(handle->is_running());

  // Kept across both runs, so frame indices must keep rising past the first run's last index after
  // the restart, not begin again.
  std::uint32_t last_index = 0;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(handle->start().has_value());
    EXPECT_TRUE(handle->is_running());
    // A start while running fails with this fixed text, and the running client carries on: the
    // same cycle goes on to receive frames from it.
    const auto again = handle->start();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().to_string(), "Client is already running");
    // Waiting for a heartbeat first means frames are only read once the sensor is known to be
    // heard.
    ASSERT_TRUE(handle->wait_for_heartbeat().has_value());
    // The count is asserted before the frames are walked, so a short result stops the cycle
    // instead of comparing fewer frames.
    const auto frames = receive_frames(*handle, 3);
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& frame : frames) {
      EXPECT_GT(frame->frame_index(), last_index);
      last_index = frame->frame_index();
      // More than 1000 valid points shows each frame was assembled in full, not just delivered.
      EXPECT_GT(frame->n_valid_points(), 1000u);
    }
    handle->stop();
    EXPECT_FALSE(handle->is_running());
    // Right after a stop, the probe count and the time-sync validity already read as for a client
    // that never ran. There is no waiting here.
    EXPECT_EQ(handle->client().comms_health().probe_count, 0u);
    EXPECT_FALSE(handle->client().time_sync_state().valid);
  }
  // Exactly two of each although start was called four times: the refused second starts log none
  // of these lifecycle lines.
  EXPECT_EQ(log_.count(Level::Info, "StelorClient started"), 2u);
  EXPECT_EQ(log_.count(Level::Info, "StelorClient stopping..."), 2u);
  EXPECT_EQ(log_.count(Level::Info, "StelorClient stopped"), 2u);
  EXPECT_EQ(log_.count(Level::Info, "StelorReceiver shutting down"), 2u);

  // Snapshot of the record count, so the two redundant stops below can be shown to log nothing at
  // all.
  const auto lines = log_.records().size();
  handle->stop();  // a second stop does nothing and says nothing
  // Stopping the inner client directly, after the handle has already stopped it, is also a silent
  // no-op.
  handle->client().stop();
  EXPECT_EQ(log_.records().size(), lines);
  // The latest state persists across a stop: no need to wait.
  EXPECT_TRUE(handle->wait_for_heartbeat(0ms).has_value());
}

// A stop puts the link's and the clock's records back to what a client that
// never ran shows. An idle sensor is probed and its clock synchronised, so
// both records hold something to be reset; a streaming one is not probed,
// and would read as reset either way.
TEST_F(ClientOnTheSoftwareSensor, AStopResetsTheCommsHealthAndTheTimeSync) {
  // Only the initial state changes from the streaming configuration. An idle sensor is what makes
  // the client probe the link and sample the clock.
  stelor_sim::SimConfig sensor = test_support::streaming_sensor_config(port_);
  sensor.initial_state = stelor_interface_contract::SdlState::Idle;
  start_sensor(sensor);
  auto handle = make_handle(client_config());
  ASSERT_TRUE(handle->start().has_value());
  // Both counters must become positive before the stop. Otherwise the reset checked below would be
  // indistinguishable from a record that was never written.
  ASSERT_TRUE(eventually([&] { return handle->client().comms_health().probe_count > 0; }));
  ASSERT_TRUE(eventually([&] { return handle->client().time_sync_state().sample_count > 0; }));
  EXPECT_TRUE(handle->client().time_sync_state().valid);

  handle->stop();
  const quelto_types::CommsHealth comms = handle->client().comms_health();
  EXPECT_EQ(comms.probe_count, 0u);
  EXPECT_EQ(comms.verdict, CommsVerdict::Unknown);
  const quelto_types::TimeSyncState sync = handle->client().time_sync_state();
  EXPECT_FALSE(sync.valid);
  EXPECT_EQ(sync.quality, SyncQuality::Unsynced);
  EXPECT_EQ(sync.sample_count, 0u);
  // A reset clears the measured offset to zero and drops the sample count, not just the validity
  // flag.
  EXPECT_EQ(sync.offset_ns, 0);
  // The age resets to the largest uint64, not to zero. Zero would read as a fresh sample.
  EXPECT_EQ(sync.age_ms, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(ClientOnTheSoftwareSensor, APrimaryClientCommandsPointCloudAndWatchesTheLink) {
  stelor_sim::SimConfig sensor = test_support::streaming_sensor_config(port_);
  sensor.initial_state = stelor_interface_contract::SdlState::Idle;
  sensor.push_to.reset();  // the stream follows whoever talks to the sensor
  start_sensor(sensor);
  auto handle = make_handle(client_config());
  ASSERT_TRUE(handle->start().has_value());
  ASSERT_TRUE(handle->wait_for_heartbeat().has_value());
  // The verdict only turns Healthy once probes of the idle sensor have succeeded, so this waits on
  // the comms-health monitor rather than on the heartbeat alone.
  ASSERT_TRUE(eventually([&] { return handle->client().comms_health().verdict == CommsVerdict::Healthy; }));
  // Under the default unicast transport the sensor's push-destination IP reads zero, even though
  // at least one register write, the push destination, has reached it.
  EXPECT_EQ(sim_->push_dest_ip(), 0u);
  EXPECT_GE(sim_->counter(SimCounter::RegisterWrites), 1u);  // the push destination

  // The command switches the idle sensor into PointCloud. Its numeric arguments are passed as
  // given, and configure reports whether they were accepted.
  stelor_interface_contract::SdlCommand point_cloud;
  ASSERT_TRUE(point_cloud.configure(stelor_interface_contract::SdlState::PointCloud,
                                    stelor_interface_contract::SdlRampLength::V16_384us, 20.0f, 45.0f, 0.0f, 6.0f));
  // The blocking send returns only once the sensor's answer is known; Applied means the state
  // change took effect.
  EXPECT_EQ(handle->client().sdl().send_sdl_blocking(point_cloud), SdlStatus::Applied);
  // These frames can only exist because the command above moved the sensor out of Idle.
  EXPECT_EQ(receive_frames(*handle, 2).size(), 2u);
  // While the sensor streams the link is not probed and reads unknown.
  ASSERT_TRUE(eventually([&] { return handle->client().comms_health().probe_count == 0; }));
  EXPECT_EQ(log_.count(Level::Info, "Comms-health monitor started"), 1u);
  // The frames drive the time sync, whose verdict the later frames carry.
  ASSERT_TRUE(eventually([&] { return handle->client().time_sync_state().valid; }));
  EXPECT_NE(handle->client().time_sync_state().quality, SyncQuality::Unsynced);
  // Six more frames are read so that the last one was built after time sync turned valid, and so
  // carries a valid sync flag in its host state.
  const auto frames = receive_frames(*handle, 6);
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_TRUE(frames.back()->meta().host_state.sync_valid());
  // Nothing failed along the way: no task failure has been recorded.
  EXPECT_FALSE(handle->client().task_failure().has_value());
}

TEST_F(ClientOnTheSoftwareSensor, AFailedDataPathIsReportedAndTheClientNoLongerRuns) {
  start_sensor(test_support::streaming_sensor_config(port_));
  auto handle = make_handle(client_config());
  ASSERT_TRUE(handle->start().has_value());
  // One frame first proves the receive path worked before it is broken.
  ASSERT_EQ(receive_frames(*handle, 1).size(), 1u);
  EXPECT_FALSE(handle->client().task_failure().has_value());

  // The helper makes the receiving socket report an error. The failure text below shows it arrives
  // as a refused connection, errno 111.
  ASSERT_TRUE(test_support::provoke_receive_error(port_));
  // No stop is called: a failed receiver task takes the whole client out of the running state by
  // itself.
  ASSERT_TRUE(eventually([&] { return !handle->is_running(); }));
  EXPECT_EQ(handle->client().task_failure(),
            "receiver task failed: Error receiving UDP packet: Connection refused (os error 111)");
  // The failure also closes the channel feeding the points pipeline, which logs it exactly once.
  ASSERT_TRUE(eventually([&] { return log_.count(Level::Info, "PointsPipeline input channel closed") == 1; }));

  // A stop clears the recorded failure, and the same handle can then start afresh and stream
  // again.
  handle->stop();
  EXPECT_FALSE(handle->client().task_failure().has_value());
  ASSERT_TRUE(handle->start().has_value());
  EXPECT_TRUE(handle->is_running());
  EXPECT_EQ(receive_frames(*handle, 2).size(), 2u);
}

TEST_F(ClientOnTheSoftwareSensor, AnObserverOnlyClientSendsNothing) {
  start_sensor(test_support::streaming_sensor_config(port_));
  StelorConfig config = client_config();
  config.observer_only = true;
  // With message timestamps left on, an observer-only configuration logs a warning at validation.
  // Stamping on the host avoids that warning.
  config.receiver.use_msg_timestamp = false;
  auto handle = make_handle(config);
  ASSERT_TRUE(handle->start().has_value());
  EXPECT_EQ(receive_frames(*handle, 3).size(), 3u);
  // An observer may not command the sensor: the orchestrated send is refused with ObserverOnly
  // rather than sent. The empty command's contents never matter.
  EXPECT_EQ(handle->client().sdl().send_sdl_orchestrated(stelor_interface_contract::SdlCommand{}),
            SdlStatus::ObserverOnly);
  handle->stop();

  // The start line carries the observer-only suffix, and the comms-health and time-sync tasks
  // never start.
  EXPECT_EQ(log_.count(Level::Info, "StelorClient started (observer-only: no SDL, time-sync, or comms-health)"), 1u);
  EXPECT_EQ(log_.count(Level::Info, "Comms-health monitor started"), 0u);
  EXPECT_EQ(log_.count(Level::Info, "Time-sync task started"), 0u);
  // Every sensor-side counter that would record traffic from the client stays at zero: no register
  // or RAM access, no SDL command, and no datagram the sensor could not parse or ignored. The
  // counter's numeric value is printed on failure to identify it.
  for (const SimCounter counter :
       {SimCounter::RegisterReads, SimCounter::RegisterWrites, SimCounter::RamReads, SimCounter::RamWrites,
        SimCounter::SdlCommandsReceived, SimCounter::UnparsableDatagrams, SimCounter::IgnoredDatagrams}) {
    EXPECT_EQ(sim_->counter(counter), 0u) << static_cast<int>(counter);
  }
}

TEST_F(ClientOnTheSoftwareSensor, AFailedStartLeavesTheClientStoppedAndStartable) {
  start_sensor(test_support::streaming_sensor_config(port_));
  auto handle = make_handle(client_config());
  {
    // A socket on the port that does not share it.
    const udp_base::FileDescriptor squatter(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Bound to the fixture's loopback port without any address-sharing option, so the client's own
    // bind on that port must fail.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    ASSERT_EQ(::bind(squatter.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The start fails with the system's address-in-use text somewhere in its message, and the
    // handle stays stopped.
    const auto failed = handle->start();
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().to_string().find("Address already in use"), std::string::npos);
    EXPECT_FALSE(handle->is_running());
    // A stop after a failed start has nothing to tear down and logs no stopping line.
    handle->stop();
    EXPECT_EQ(log_.count(Level::Info, "StelorClient stopping..."), 0u);
  }
  // With the squatter out of scope after the block, the same handle starts and streams. A failed
  // start leaves nothing behind that blocks a later one.
  ASSERT_TRUE(handle->start().has_value());
  EXPECT_EQ(receive_frames(*handle, 2).size(), 2u);
}

// The receiver joins the group whatever the stream transport, so a group
// that is no address can give no receiver: the start fails, naming the key,
// rather than start a client that never receives (and warn only about the
// push destination, as a client that got that far would).
TEST_F(ClientOnTheSoftwareSensor, AnInvalidMulticastGroupFailsTheStartAtTheReceiver) {
  start_sensor(test_support::streaming_sensor_config(port_));
  StelorConfig config = client_config();
  config.stream_transport = StreamTransport::Multicast;
  // Three dotted parts, not four, so the text is not an IPv4 address.
  config.receiver.multicast.group_addr = "239.255.48";
  auto handle = make_handle(config);
  const auto failed = handle->start();
  ASSERT_FALSE(failed.has_value());
  // The error names the offending key and value, and the parser's own reason.
  EXPECT_EQ(failed.error().to_string(), "invalid multicast group_addr '239.255.48': invalid IPv4 address syntax");
  EXPECT_FALSE(handle->is_running());
  // No register write reached the sensor, so the start failed before the client commanded
  // anything.
  EXPECT_EQ(sim_->counter(SimCounter::RegisterWrites), 0u);
}

TEST_F(ClientOnTheSoftwareSensor, ASlowReaderLosesTheNewestFramesAndHearsOfIt) {
  start_sensor(test_support::streaming_sensor_config(port_));
  auto handle = make_handle(client_config());
  ASSERT_TRUE(handle->start().has_value());
  // The subscription is created here but not read from. Frames pile up in its buffer until it is
  // full.
  EXPECT_FALSE(handle->try_receive_frame().has_value());  // subscribes
  // At least two frames have been refused for lack of room, proving the buffer filled while nobody
  // read.
  ASSERT_TRUE(eventually([&] { return handle->subscription()->frames_dropped() >= 2; }));
  // The oldest buffered frame is still there: when the buffer is full it is the incoming frames
  // that are dropped, not the held ones.
  const auto first = handle->try_receive_frame();
  ASSERT_TRUE(first.has_value());
  // Destroying the handle logs the subscription's statistics. Exactly one frame was taken from it.
  handle.reset();
  EXPECT_EQ(log_.count(Level::Info, "Frame subscription stats on shutdown:"), 1u);
  EXPECT_EQ(log_.count(Level::Info, "  Frames received: 1"), 1u);
  // The drop line is a warning and is matched without its count, which depends on timing.
  EXPECT_EQ(log_.count(Level::Warn, "  Frames dropped: "), 1u);
  EXPECT_GE(log_.count(Level::Warn, "FrameSubscription: buffer full, dropping frame"), 2u);
}

TEST(StelorClientHandle, WaitForHeartbeatGivesUpWhenTheSensorIsSilent) {
  // Nothing at this control address answers, so no heartbeat can arrive, although the client
  // itself starts.
  auto handle = make_handle(test_support::loopback_client_config(test_support::free_loopback_port(), "127.0.0.1:9"));
  ASSERT_TRUE(handle->start().has_value());
  const auto waited = handle->wait_for_heartbeat(1000ms);
  ASSERT_FALSE(waited.has_value());
  // The timeout appears in the message as 1s for the 1000 ms passed in.
  EXPECT_EQ(waited.error().to_string(), "no heartbeat from sensor within 1s");
  // Giving up on the heartbeat is only reported: the client keeps running and is not stopped by
  // the timeout.
  EXPECT_TRUE(handle->is_running());
  EXPECT_FALSE(handle->try_receive_frame().has_value());
}

TEST(StelorClientHandle, AnInvalidConfigurationIsRefused) {
  StelorConfig config = test_support::loopback_client_config(test_support::free_loopback_port(), "127.0.0.1:9");
  // A batch must hold at least a heartbeat and its embedded peaks, so one is below the minimum and
  // creation itself is refused.
  config.receiver.batch_size = 1;
  const auto handle = StelorClientHandle::create(config);
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().to_string(),
            "batch_size must be at least 2 (to hold a heartbeat + its embedded peaks), got 1");
}

TEST(StelorClientHandle, SigintIsConsumedAndEndsThePipeline) {
  // Raising SIGINT changes process-wide signal state, so it happens in a child process whose
  // results come back as integers.
  const auto outcome = test_support::run_in_child([]() -> std::vector<std::int64_t> {
    logging_utils::LogCapture log;
    StelorConfig config = test_support::loopback_client_config(test_support::free_loopback_port(), "127.0.0.1:9");
    config.observer_only = true;
    auto handle = std::move(*StelorClientHandle::create(config));
    // A failed start returns no reports, which cannot equal the four expected ones below.
    if (!handle->start()) return {};
    const bool running_before = handle->is_running();
    ::raise(SIGINT);
    const bool stopped = eventually([&] { return !handle->is_running(); });
    // The signal also ends the points pipeline, which logs receiving the shutdown signal exactly
    // once.
    const bool pipeline_ended =
        eventually([&] { return log.count(Level::Info, "Pipeline shutdown signal received") == 1; });
    handle->stop();
    // The three flags are returned as 0 or 1, then the number of SIGINT notices logged. The parent
    // expects each to be 1.
    return {running_before, stopped, pipeline_ended,
            static_cast<std::int64_t>(log.count(Level::Info, "\nReceived SIGINT (Ctrl+C)"))};
  });
  // A clean exit shows the signal was handled rather than ending the child.
  ASSERT_TRUE(outcome.exited_cleanly()) << "wait status " << outcome.wait_status;
  EXPECT_EQ(outcome.reports, (std::vector<std::int64_t>{1, 1, 1, 1}));
}

TEST(StelorClientMulticast, APrimaryAndAnObserverShareOneSensor) {
  // Without a private network namespace there is no port known to be free, so the test is skipped
  // with the reason given.
  if (const auto why = enter_private_network()) GTEST_SKIP() << *why;
  // Alone in a private network: the stream's port is certainly free.
  constexpr std::uint16_t kPort = 5678;
  stelor_sim::SimConfig sensor = test_support::streaming_sensor_config(kPort);
  sensor.push_to.reset();
  auto sim = std::move(*StelorSim::start(sensor));

  StelorConfig config = test_support::loopback_client_config(kPort, sim->control_address());
  // Both clients bind the same wildcard address on the stream's port, so the sensor's datagrams
  // can reach either socket.
  config.receiver.multicast.bind_addr = "0.0.0.0:5678";
  // The largest capacity lets frames wait in each receiver while the other handle is being read.
  config.receiver.channel_capacity = stelor_receiver::kMaxChannelCapacity;
  config.stream_transport = StreamTransport::Multicast;
  auto primary = make_handle(config);
  // The observer copies the primary's settings and differs only in being observer-only.
  config.observer_only = true;
  auto observer = make_handle(config);
  ASSERT_TRUE(observer->start().has_value());
  ASSERT_TRUE(primary->start().has_value());
  // Only the primary configures the sensor. The wait is for the push destination it writes to
  // reach the expected value, after which both sockets can receive the group's datagrams.
  ASSERT_TRUE(eventually([&] { return sim->push_dest_ip() == 0xEFFF3054; }));
  // Frames buffered before the group was named may have missed datagrams
  // (the sensor's unicast stream is shared out between the two sockets on
  // the port); the later ones come to both whole, but for what a busy
  // machine may cost.
  for (auto* handle : {primary.get(), observer.get()}) {
    const auto frames = receive_frames(*handle, 8);
    ASSERT_EQ(frames.size(), 8u);
    // Judged on the best of the later frames: one of them can fall in a
    // moment when the machine had no time for a receiver.
    std::uint16_t fewest_dropped = 2720;
    std::size_t most_points = 0;
    // Only frames four to seven are judged; the first four may predate the group being named.
    for (std::size_t i = 4; i < frames.size(); ++i) {
      fewest_dropped = std::min(fewest_dropped, frames[i]->meta().host_state.dropped_ramps());
      most_points = std::max(most_points, frames[i]->n_valid_points());
    }
    EXPECT_GT(most_points, 1000u);
    // The best judged frame must have lost fewer than 680 ramps, a quarter of the starting value,
    // and some judged frame must have over 1000 points.
    EXPECT_LT(fewest_dropped, 2720u / 4);
  }
}

}  // namespace
}  // namespace quelto::stelor_client
