// The SDL manager against scripted heartbeat snapshots (every row of its
// state table, the retry trails) and, end to end, against the software
// sensor from power-on.

#include "stelor_sdl/sdl_manager.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "logging_utils/log_capture.h"
#include "stelor_sim/stelor_sim.h"
#include "support/heartbeat_feed.h"
#include "support/scripted_peer.h"

namespace quelto::stelor_sdl {
namespace {

using namespace std::chrono_literals;
using namespace stelor_interface_contract;
using logging_utils::Level;
using logging_utils::LogCapture;
using quelto_types::SdlStatus;
using quelto_types::SensorStateRawV1;

// An hour-long timeout keeps the timeout branch out of cases that are not about it; rows that need
// expiry pass a zero duration instead.
constexpr auto kLongTimeout = std::chrono::hours(1);
// The heartbeat frame given with each send. Polls at frame 11 carry a newer heartbeat, frame 10 is
// no news, and frame 9 means the counter went back.
constexpr std::uint64_t kFrameAtSend = 10;

// Only state, fps and ghz vary; every other field is fixed. configure must accept every
// combination used here. The ghz 5 command in the invalid rows is refused later, by the manager.
SdlCommand command_for(SdlState state, float fps = 10.0f, float ghz = 6.0f) {
  SdlCommand command;
  EXPECT_TRUE(command.configure(state, SdlRampLength::V16_384us, fps, 45.0f, 0.0f, ghz));
  return command;
}

// A snapshot of heartbeat `frame` echoing `running` with the wire status byte.
SensorStateRawV1 heartbeat(std::uint64_t frame, std::uint8_t msg_status, const SdlCommand& running) {
  // The echoed command is written in first. The status byte is then overwritten at its raw offset,
  // so any value can be injected, including ones the manager does not recognise.
  SensorStateRawV1 snapshot;
  EXPECT_TRUE(snapshot.mark_command_applied(running).has_value());
  snapshot.bytes[quelto_types::snapshot_offsets::kMsgStatus] = msg_status;
  snapshot.set_last_heartbeat_frame(frame);
  return snapshot;
}

// A manager whose packets reach a scripted peer.
class SdlManagerTest : public ::testing::Test {
 protected:
  stelor_register_io::RegisterIoHandle handle() {
    if (!io_) io_.emplace(stelor_register_io::spawn_on(pool_.get_executor(), "127.0.0.1:0", peer_.address()));
    return io_->handle;
  }
  // The next SDL packet the peer received.
  std::optional<std::vector<std::uint8_t>> next_packet() {
    // An empty result from the peer becomes nullopt, so tests can compare it directly against an
    // expected packet.
    auto datagram = peer_.next();
    if (!datagram) return std::nullopt;
    return datagram->bytes;
  }

  // Two threads run the actors spawned on this pool, including the per-row actors of the
  // state-table test.
  asio::thread_pool pool_{2};
  test_support::ScriptedPeer peer_;
  // Stays empty until handle() is first called.
  std::optional<stelor_register_io::SpawnedRegisterIo> io_;
};

TEST_F(SdlManagerTest, EveryRowOfTheStateTable) {
  const SdlCommand idle = command_for(SdlState::Idle);
  const SdlCommand other = command_for(SdlState::Idle, 20.0f);
  enum class Setup { Idle, Pending, PendingWithFollowUp };
  // Each row builds a manager, optionally leaves a command pending, fires one event, and then
  // checks the returned status, whether a command is still pending, and how many packets the event
  // handed over.
  struct Row {
    const char* name;
    Setup setup;
    std::uint8_t max_retries;
    bool expired;  // the timeout has passed at the event
    bool actor_running;
    std::optional<SdlCommand> send;        // the event: a send, or else a poll of
    std::optional<SensorStateRawV1> poll;  // this snapshot
    SdlStatus expected;
    bool pending_after;
    // Measured as the change in seq(): each packet handed to the actor uses one sequence number.
    int packets;  // handed to the actor by the event
  } rows[] = {
      {"idle, valid send", Setup::Idle, 3, false, true, idle, {}, SdlStatus::Pending, true, 1},
      {"idle, invalid send",
       Setup::Idle,
       3,
       false,
       true,
       command_for(SdlState::Idle, 10, 5),
       {},
       SdlStatus::InvalidParameter,
       false,
       0},
      {"idle, hand-over failed", Setup::Idle, 3, false, false, idle, {}, SdlStatus::SendFailed, false, 0},
      {"idle, poll", Setup::Idle, 3, false, true, {}, heartbeat(11, 3, idle), SdlStatus::Idle, false, 0},
      {"pending, send", Setup::Pending, 3, false, true, other, {}, SdlStatus::PreviousCommandPending, true, 0},
      {"pending, timed out", Setup::Pending, 3, true, true, {}, heartbeat(11, 3, idle), SdlStatus::Timeout, false, 0},
      {"pending, no new heartbeat",
       Setup::Pending,
       3,
       false,
       true,
       {},
       heartbeat(kFrameAtSend, 0, other),
       SdlStatus::Pending,
       true,
       0},
      {"pending, frame counter back",
       Setup::Pending,
       3,
       false,
       true,
       {},
       heartbeat(9, 3, idle),
       SdlStatus::StreamReset,
       false,
       0},
      {"pending, status 1", Setup::Pending, 3, false, true, {}, heartbeat(11, 1, other), SdlStatus::Pending, true, 0},
      {"pending, applied and matching",
       Setup::Pending,
       3,
       false,
       true,
       {},
       heartbeat(11, 3, idle),
       SdlStatus::Applied,
       false,
       0},
      {"pending, applied and matching, follow-up",
       Setup::PendingWithFollowUp,
       3,
       false,
       true,
       {},
       heartbeat(11, 3, idle),
       SdlStatus::Pending,
       true,
       1},
      {"pending, rejected below the limit",
       Setup::Pending,
       3,
       false,
       true,
       {},
       heartbeat(11, 5, other),
       SdlStatus::Pending,
       true,
       1},
      {"pending, rejected at the limit",
       Setup::Pending,
       0,
       false,
       true,
       {},
       heartbeat(11, 5, other),
       SdlStatus::InvalidParameter,
       false,
       0},
      {"pending, unconfirmed below the limit",
       Setup::Pending,
       3,
       false,
       true,
       {},
       heartbeat(11, 0, other),
       SdlStatus::Pending,
       true,
       1},
      {"pending, unconfirmed at the limit",
       Setup::Pending,
       0,
       false,
       true,
       {},
       heartbeat(11, 0, other),
       SdlStatus::MaxRetriesExceeded,
       false,
       0},
      {"pending, applied but another configuration",
       Setup::Pending,
       3,
       false,
       true,
       {},
       heartbeat(11, 3, other),
       SdlStatus::Pending,
       true,
       1},
      {"pending, applied but another configuration, at the limit",
       Setup::Pending,
       0,
       false,
       true,
       {},
       heartbeat(11, 3, other),
       SdlStatus::MaxRetriesExceeded,
       false,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own actor. A non-running row gives it the address "no port", and join
    // waits for that actor's task to finish, so the event's hand-over cannot succeed.
    auto io = stelor_register_io::spawn_on(pool_.get_executor(), "127.0.0.1:0",
                                           row.actor_running ? peer_.address() : "no port");
    if (!row.actor_running) io.task.join();
    // A zero timeout counts as already passed at the first poll after the send.
    SdlManager manager(io.handle, row.expired ? SdlManager::Clock::duration::zero() : kLongTimeout, row.max_retries);
    if (row.setup == Setup::Pending) { ASSERT_EQ(manager.send(idle, kFrameAtSend), SdlStatus::Pending); }
    // A PointCloud request goes out first as Idle. An applied heartbeat echoing idle therefore
    // triggers the PointCloud follow-up, not completion.
    if (row.setup == Setup::PendingWithFollowUp) {
      ASSERT_EQ(manager.send_orchestrated(command_for(SdlState::PointCloud), kFrameAtSend), SdlStatus::Pending);
    }
    // The count is taken after the setup, so packets sent during setup are excluded.
    const std::uint16_t seq_before = manager.seq();
    const SdlStatus status = row.send ? manager.send(*row.send, kFrameAtSend) : manager.poll(*row.poll);
    EXPECT_EQ(status, row.expected);
    EXPECT_EQ(manager.is_pending(), row.pending_after);
    EXPECT_EQ(manager.seq() - seq_before, row.packets);
    // Whenever a row ends the command, a later heartbeat must find the manager idle, so no
    // finished outcome is reported twice.
    if (!row.pending_after) { EXPECT_EQ(manager.poll(heartbeat(12, 3, idle)), SdlStatus::Idle); }
    // Packets left from this row are discarded, so they cannot reach the next row's checks.
    peer_.drain();
  }
}

// With no resends allowed, any status that would trigger a resend ends at once as
// MaxRetriesExceeded. The table therefore separates final verdicts from the statuses handled as
// unconfirmed, which here include unknown bytes such as 9, 13, 16 and 255.
TEST_F(SdlManagerTest, EveryWireVerdictIsJudged) {
  const SdlCommand idle = command_for(SdlState::Idle);
  struct Case {
    std::uint8_t msg_status;
    SdlStatus outcome;  // with no re-sends allowed
  } cases[] = {
      {2, SdlStatus::ValidMessageParsed},   {4, SdlStatus::BadFovCenterCombo},
      {5, SdlStatus::InvalidParameter},     {6, SdlStatus::InvalidStateTransition},
      {7, SdlStatus::MissingCalibration},   {8, SdlStatus::UnableToCalibrate},
      {14, SdlStatus::ParseError},          {15, SdlStatus::ApplicationError},
      {0, SdlStatus::MaxRetriesExceeded},   {9, SdlStatus::MaxRetriesExceeded},
      {13, SdlStatus::MaxRetriesExceeded},  {16, SdlStatus::MaxRetriesExceeded},
      {255, SdlStatus::MaxRetriesExceeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.msg_status));
    // Each case gets a fresh manager with seq 0, but all cases share the one actor from handle().
    SdlManager manager(handle(), kLongTimeout, 0);
    ASSERT_EQ(manager.send(idle, kFrameAtSend), SdlStatus::Pending);
    EXPECT_EQ(manager.poll(heartbeat(kFrameAtSend + 1, c.msg_status, idle)), c.outcome);
  }
}

TEST_F(SdlManagerTest, APointCloudRequestGoesAsIdleThenPointCloudWithTheNextSeq) {
  LogCapture log;
  SdlManager manager(handle(), kLongTimeout, 5);
  const SdlCommand request = command_for(SdlState::PointCloud, 20.0f, 4.0f);
  // The expected first packet: the request unchanged except for its state, which is Idle.
  SdlCommand settle = request;
  ASSERT_TRUE(settle.set_req_state(SdlState::Idle).has_value());

  ASSERT_EQ(manager.send_orchestrated(request, 100), SdlStatus::Pending);
  EXPECT_EQ(next_packet(), build_sdl_command_packet(settle, 0));
  // Status 1 keeps the manager waiting without a resend, even though the echoed command differs.
  EXPECT_EQ(manager.poll(heartbeat(101, 1, command_for(SdlState::Idle))), SdlStatus::Pending);
  const SensorStateRawV1 applied = heartbeat(102, 3, settle);
  EXPECT_EQ(manager.poll(applied), SdlStatus::Pending);
  EXPECT_EQ(next_packet(), build_sdl_command_packet(request, 1));
  EXPECT_EQ(log.count(Level::Info, "SDL command applied; sending follow-up: " + request.to_string()), 1u);
  // The same heartbeat again is no news: nothing is sent.
  EXPECT_EQ(manager.poll(applied), SdlStatus::Pending);
  EXPECT_EQ(manager.seq(), 2);
  // The Idle half being echoed again does not count as the PointCloud request being applied; only
  // a heartbeat echoing the request itself does.
  EXPECT_EQ(manager.poll(heartbeat(103, 1, settle)), SdlStatus::Pending);
  EXPECT_EQ(manager.poll(heartbeat(104, 3, request)), SdlStatus::Applied);
  // Applied is reported once. The next heartbeat finds the manager idle.
  EXPECT_EQ(manager.poll(heartbeat(105, 3, request)), SdlStatus::Idle);
  EXPECT_EQ(log.count(Level::Debug, "SDL roundtrip confirmed:  sent: " + request.to_string()), 1u);
}

TEST_F(SdlManagerTest, OnlyHostRequestableStatesAreSent) {
  SdlManager manager(handle(), kLongTimeout, 5);
  for (const std::uint8_t state : {0, 3, 9, 15, 16, 200}) {
    SCOPED_TRACE(static_cast<int>(state));
    SdlCommand command = command_for(SdlState::Idle);
    // Writing byte 0 directly bypasses set_req_state, so out-of-range state values reach the
    // manager's own check.
    command.bytes[0] = state;
    EXPECT_EQ(manager.send_orchestrated(command, kFrameAtSend), SdlStatus::InvalidParameter);
  }
  // The Idle half of a PointCloud request goes through the same checks.
  EXPECT_EQ(manager.send_orchestrated(command_for(SdlState::PointCloud, 10, 5), kFrameAtSend),
            SdlStatus::InvalidParameter);
  // A refused command sends nothing and leaves nothing pending.
  EXPECT_EQ(manager.seq(), 0);
  EXPECT_FALSE(manager.is_pending());
}

// With max_retries 5, a rejection (status 5) is resent only twice, so the third rejection is
// final. Silence (status 0) is resent up to max_retries times.
TEST_F(SdlManagerTest, RejectionsAreResentTwiceAndSilenceUpToMaxRetries) {
  const SdlCommand idle = command_for(SdlState::Idle);
  const SdlCommand running = command_for(SdlState::Idle, 20.0f);
  {
    LogCapture log;
    SdlManager manager(handle(), kLongTimeout, 5);
    ASSERT_EQ(manager.send(idle, kFrameAtSend), SdlStatus::Pending);
    EXPECT_EQ(manager.poll(heartbeat(11, 5, running)), SdlStatus::Pending);
    EXPECT_EQ(manager.poll(heartbeat(12, 5, running)), SdlStatus::Pending);
    EXPECT_EQ(manager.poll(heartbeat(13, 5, running)), SdlStatus::InvalidParameter);
    for (const char* line : {"SDL retry 1/2: resending ", "SDL retry 2/2: resending "}) {
      EXPECT_EQ(log.count(Level::Debug, line), 1u) << line;
    }
    EXPECT_EQ(log.count(Level::Debug, "SDL rejected by sensor (Rejected — invalid parameter):  sent: "), 1u);
    // All three packets carry the same command, with seq 0, 1 and 2.
    for (std::uint16_t seq = 0; seq < 3; ++seq) EXPECT_EQ(next_packet(), build_sdl_command_packet(idle, seq));
  }
  {
    LogCapture log;
    SdlManager manager(handle(), kLongTimeout, 5);
    ASSERT_EQ(manager.send(idle, kFrameAtSend), SdlStatus::Pending);
    for (std::uint64_t frame = 11; frame <= 15; ++frame) {
      EXPECT_EQ(manager.poll(heartbeat(frame, 0, running)), SdlStatus::Pending);
    }
    // The sixth unconfirmed heartbeat comes after five resends; the first send plus five resends
    // gives seq 6.
    EXPECT_EQ(manager.poll(heartbeat(16, 0, running)), SdlStatus::MaxRetriesExceeded);
    for (int retry = 1; retry <= 5; ++retry) {
      EXPECT_EQ(log.count(Level::Debug, fmt::format("SDL retry {}/5: resending {}  (heartbeat shows: SdlDeviceState {{",
                                                    retry, idle.to_string())),
                1u);
    }
    EXPECT_EQ(log.count(Level::Debug, "SDL roundtrip failed after 5 retries:  sent: "), 1u);
    EXPECT_EQ(manager.seq(), 6);
  }
}

TEST_F(SdlManagerTest, AHandOverThatFailsAtTheFirstSendingIsSendFailedAndAtAResendIsRetriedLater) {
  LogCapture log;
  // The context is never run, so the actor never dequeues and every hand-over fills its bounded
  // queue.
  asio::io_context idle_runtime;  // the actor never takes a request: its queue fills
  auto io = stelor_register_io::spawn_on(idle_runtime.get_executor(), "127.0.0.1:0", peer_.address());
  SdlManager manager(io.handle, kLongTimeout, 5);
  const SdlCommand idle = command_for(SdlState::Idle);
  ASSERT_EQ(manager.send(idle, kFrameAtSend), SdlStatus::Pending);
  // The manager's send already took one slot; this loop fills the rest up to
  // kRequestQueueCapacity.
  for (std::size_t queued = 1; queued < stelor_register_io::kRequestQueueCapacity; ++queued) {
    ASSERT_TRUE(io.handle.send_raw({0}).has_value());
  }
  // A failed resend is logged, keeps the command pending and uses no sequence number, so it can be
  // retried on a later heartbeat.
  EXPECT_EQ(manager.poll(heartbeat(11, 0, command_for(SdlState::Idle, 20))), SdlStatus::Pending);
  EXPECT_EQ(log.count(Level::Error, "SDL retry 1: send failed: register-io request queue full"), 1u);
  EXPECT_TRUE(manager.is_pending());
  EXPECT_EQ(manager.seq(), 1);

  SdlManager second(io.handle, kLongTimeout, 5);
  // A failure at the first hand-over is final: SendFailed, nothing pending, seq still 0.
  EXPECT_EQ(second.send(idle, kFrameAtSend), SdlStatus::SendFailed);
  EXPECT_EQ(log.count(Level::Error, "SDL send failed: register-io request queue full"), 1u);
  EXPECT_FALSE(second.is_pending());
  EXPECT_EQ(second.seq(), 0);
}

TEST(SdlManagerOnTheSoftwareSensor, APointCloudRequestFromPowerOnIsApplied) {
  test_support::HeartbeatFeed feed;
  auto sim = std::move(*stelor_sim::StelorSim::start(feed.sensor_config()));
  asio::thread_pool pool(1);
  auto io = stelor_register_io::spawn(pool.get_executor(), sim->control_address());
  SdlManager manager(io.handle, 5s, 5);
  // The first heartbeat must arrive before the send, so the frame passed with it is a real one.
  ASSERT_TRUE(feed.wait_beyond(0));

  const SdlCommand request = command_for(SdlState::PointCloud, 20.0f, 4.0f);
  SdlStatus status = manager.send_orchestrated(request, feed.state()->read().last_heartbeat_frame());
  while (status == SdlStatus::Pending) {
    // Each pass waits for a frame newer than the last one read, so every poll sees a new
    // heartbeat.
    ASSERT_TRUE(feed.wait_beyond(feed.state()->read().last_heartbeat_frame()));
    status = manager.poll(feed.state()->read());
  }
  EXPECT_EQ(status, SdlStatus::Applied);
  const SdlCommand running = sim->status().sdl_echo;
  EXPECT_EQ(running.req_state(), SdlState::PointCloud);
  // Only the first eight bytes of the echo are compared with the request.
  EXPECT_TRUE(std::equal(request.bytes.begin(), request.bytes.begin() + 8, running.bytes.begin()));
  // At least two applications are counted: the Idle half, then PointCloud.
  EXPECT_GE(sim->counter(stelor_sim::SimCounter::SdlCommandsApplied), 2u);  // Idle, then PointCloud
}

}  // namespace
}  // namespace quelto::stelor_sdl
