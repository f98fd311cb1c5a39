// A client's SDL operations: refusals before anything is sent, and the
// blocking PointCloud request end to end against the software sensor.

#include "stelor_client/client_sdl.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <thread>

#include "logging_utils/log_capture.h"
#include "stelor_sim/stelor_sim.h"
#include "support/heartbeat_feed.h"

namespace quelto::stelor_client {
namespace {

using namespace std::chrono_literals;
using namespace stelor_interface_contract;
using quelto_types::SdlStatus;

// Builds the PointCloud command every test sends. A rejected configure only records a failure and
// still returns the command, so the byte comparison after the restore always compares like with
// like.
SdlCommand point_cloud() {
  SdlCommand command;
  EXPECT_TRUE(command.configure(SdlState::PointCloud, SdlRampLength::V16_384us, 10.0f, 45.0f, 0.0f, 6.0f));
  return command;
}

// Each case gets its own gate and sensor state, so the calibration flag raised in one case cannot
// carry into the next.
struct ClientRecords {
  std::shared_ptr<CalibrationGate> gate = std::make_shared<CalibrationGate>();
  std::shared_ptr<stelor_pipeline::SharedSensorState> sensor_state =
      std::make_shared<stelor_pipeline::SharedSensorState>();
};

// In every case both send paths return the same refusal, and the poll shows what the client holds
// without a manager: nothing (Idle), or a calibration in progress (Pending).
TEST(ClientSdl, WithoutAManagerNothingIsSent) {
  struct Case {
    const char* name;
    bool observer_only;
    bool calibrating;
    SdlStatus sent;
    SdlStatus polled;
    const char* warning;
  } cases[] = {
      {"primary, not started", false, false, SdlStatus::SendFailed, SdlStatus::Idle,
       "send_sdl_orchestrated called before start(): no register-IO actor"},
      {"observer-only", true, false, SdlStatus::ObserverOnly, SdlStatus::Idle,
       "send_sdl_orchestrated rejected: client is in observer-only mode"},
      {"calibrating", false, true, SdlStatus::PreviousCommandPending, SdlStatus::Pending,
       "send_sdl_orchestrated rejected: a background-noise calibration is in progress"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logging_utils::LogCapture log;
    ClientRecords records;
    // Raising the flag before construction makes the client find a background-noise calibration
    // already running.
    records.gate->flag()->store(c.calibrating);
    ClientSdl sdl(c.observer_only, records.gate, records.sensor_state);
    EXPECT_EQ(sdl.send_sdl_orchestrated(point_cloud()), c.sent);
    EXPECT_EQ(sdl.poll_sdl(), c.polled);
    EXPECT_EQ(sdl.send_sdl_blocking(point_cloud()), c.sent);
    // Exactly two warnings over the two sends and the poll.
    EXPECT_EQ(log.count(logging_utils::Level::Warn, c.warning), 2u);
  }
}

// Against a sensor streaming heartbeats to a feed that stands in for the
// client's receiver and pipeline.
class ClientSdlOnTheSoftwareSensor : public ::testing::Test {
 protected:
  // The order matters. The sim takes the feed's config so that its heartbeats reach the feed, the
  // register IO needs the sim's control address, and waiting for a heartbeat means the sensor
  // state holds a real snapshot before any test sends.
  void SetUp() override {
    auto started = stelor_sim::StelorSim::start(feed_.sensor_config());
    ASSERT_TRUE(started.has_value());
    sim_ = std::move(*started);
    io_.emplace(stelor_register_io::spawn(pool_.get_executor(), sim_->control_address()));
    ASSERT_TRUE(feed_.wait_beyond(0));
  }

  test_support::HeartbeatFeed feed_;
  std::unique_ptr<stelor_sim::StelorSim> sim_;
  // Members are destroyed in reverse order, so io_ goes before the pool whose executor it runs on,
  // and the sim goes before the feed it streams to.
  asio::thread_pool pool_{2};
  std::optional<stelor_register_io::SpawnedRegisterIo> io_;
  std::shared_ptr<CalibrationGate> gate_ = std::make_shared<CalibrationGate>();
};

TEST_F(ClientSdlOnTheSoftwareSensor, CommandsPointCloudSeesItAppliedAndReadsTheFpgaClock) {
  ClientSdl sdl(false, gate_, feed_.state());
  sdl.attach(stelor_sdl::SdlManager(io_->handle, 5s, 5));
  // The blocking send consumes its own result, so the poll afterwards has nothing left and reports
  // Idle. The sim's echo shows the sensor really took the command.
  EXPECT_EQ(sdl.send_sdl_blocking(point_cloud()), SdlStatus::Applied);
  EXPECT_EQ(sdl.poll_sdl(), SdlStatus::Idle);
  EXPECT_EQ(sim_->status().sdl_echo.req_state(), SdlState::PointCloud);

  // read_timed is a coroutine, and use_future lets this thread block on its result while the
  // pool's threads run it.
  const auto clock =
      asio::co_spawn(asio::make_strand(pool_), io_->handle.read_timed(registers::kInternalSysTime), asio::use_future)
          .get();
  ASSERT_TRUE(clock.has_value()) << clock.error().to_string();
  ASSERT_EQ(clock->payload.size(), 12u);
  // The payload holds seconds as a little-endian 64-bit value at byte 4. The host time is
  // truncated to whole seconds, for example 3'600'900'000'000 ns gives 3600 s, and the 5 s
  // tolerance absorbs this and the test's run time.
  const auto fpga_seconds = static_cast<double>(load_le<std::uint64_t>(clock->payload.data() + 4));
  const auto host_seconds = static_cast<double>(clock->t_send_ns / 1'000'000'000u);
  EXPECT_NEAR(fpga_seconds, host_seconds, 5.0);  // the sensor's clock starts at the host's time
}

TEST_F(ClientSdlOnTheSoftwareSensor, AStoppedClientSendsNothingMore) {
  ClientSdl sdl(false, gate_, feed_.state());
  sdl.attach(stelor_sdl::SdlManager(io_->handle, 5s, 5));
  ASSERT_EQ(sdl.send_sdl_orchestrated(point_cloud()), SdlStatus::Pending);
  // The first command is still unresolved, so a second one is refused rather than queued.
  EXPECT_EQ(sdl.send_sdl_orchestrated(point_cloud()), SdlStatus::PreviousCommandPending);
  // A calibration holding the lock drives the manager itself: the client's poll leaves it alone.
  gate_->flag()->store(true);
  EXPECT_EQ(sdl.poll_sdl(), SdlStatus::Pending);
  gate_->flag()->store(false);

  // The test's own comment says detach is the stop; after it, no path reaches the sensor.
  sdl.detach();  // stop: the command in flight is dropped without a result
  const auto for_calibration = sdl.send_exclusive(point_cloud());
  ASSERT_FALSE(for_calibration.has_value());
  EXPECT_EQ(for_calibration.error().to_string(), "register-IO actor not running; call start() first");
  // The dropped command leaves no result behind, so the poll reports Idle instead of Pending.
  EXPECT_EQ(sdl.poll_sdl(), SdlStatus::Idle);
  EXPECT_EQ(sdl.send_sdl_orchestrated(point_cloud()), SdlStatus::SendFailed);
}

// After the sensor started again: the application's command in flight ends
// with StreamReset, the command the sensor last applied at this client's
// request is handed to the session to re-apply, and meanwhile the
// application's sends are refused and its polls wait.
TEST_F(ClientSdlOnTheSoftwareSensor, AResetEndsTheCommandInFlightAndHandsTheLastAppliedOneToTheRestore) {
  ClientSdl sdl(false, gate_, feed_.state());
  sdl.attach(stelor_sdl::SdlManager(io_->handle, 5s, 5));
  EXPECT_FALSE(sdl.begin_restore().has_value()) << "nothing applied yet: nothing to re-apply";

  ASSERT_EQ(sdl.send_sdl_orchestrated(point_cloud()), SdlStatus::Pending);
  // Pending is not applied, so there is still nothing to re-apply. This call still ends the
  // command in flight, and the next poll reports that once as StreamReset.
  EXPECT_FALSE(sdl.begin_restore().has_value());
  EXPECT_EQ(sdl.poll_sdl(), SdlStatus::StreamReset);
  EXPECT_EQ(sdl.poll_sdl(), SdlStatus::Idle);

  ASSERT_EQ(sdl.send_sdl_blocking(point_cloud()), SdlStatus::Applied);
  const auto restore = sdl.begin_restore();
  ASSERT_TRUE(restore.has_value());
  EXPECT_EQ(restore->bytes, point_cloud().bytes);
  // While the restore runs, the application's sends are refused as if a command were pending.
  EXPECT_EQ(sdl.send_sdl_orchestrated(point_cloud()), SdlStatus::PreviousCommandPending);
  ASSERT_EQ(sdl.send_exclusive(point_cloud()).value_or(SdlStatus::SendFailed), SdlStatus::Pending);
  EXPECT_EQ(sdl.poll_sdl(), SdlStatus::Pending) << "the restore's command is not the application's to poll";
  SdlStatus restored = SdlStatus::Pending;
  // The wait is bounded at about 10 s: 1000 polls 10 ms apart.
  for (int poll = 0; poll < 1000 && restored == SdlStatus::Pending; ++poll) {
    std::this_thread::sleep_for(10ms);
    restored = sdl.poll_exclusive();
  }
  EXPECT_EQ(restored, SdlStatus::Applied);
  // Ending the restore returns the manager to the application, so its next send is accepted again.
  sdl.end_restore();
  EXPECT_EQ(sdl.poll_sdl(), SdlStatus::Idle);
  EXPECT_EQ(sdl.send_sdl_orchestrated(point_cloud()), SdlStatus::Pending);
}

}  // namespace
}  // namespace quelto::stelor_client
