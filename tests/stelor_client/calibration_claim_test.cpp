// What a calibration claims, and where it runs: the claim and the checks of
// what it excludes are one step taken on the caller's thread, before the
// calibration waits for the client's runtime; and the calibration's waits,
// which race timers, run on one strand of a multi-threaded runtime.

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <future>
#include <thread>
#include <typeinfo>

#include "stelor_calibration/noise_capture.h"
#include "stelor_client/stelor_client.h"
#include "stelor_pipeline/peak_dump.h"
#include "stelor_sim/stelor_sim.h"
#include "support/eventually.h"
#include "support/loopback_client.h"
#include "support/loopback_sockets.h"
#include "support/temp_dir.h"

namespace quelto::stelor_client {
namespace {

using namespace std::chrono_literals;
using quelto_types::SdlStatus;
using stelor_interface_contract::SdlState;

using test_support::eventually;

// With the client's runtime too busy to run a refinement yet, what asks
// meanwhile already finds the sensor claimed: a capture and an SDL command
// are refused, and the application's polls defer to the calibration. Checked
// on the pool instead, the claim would come after both, and the refinement
// would run beside a capture whose tap it replaces.
TEST(CalibrationClaim, IsTakenBeforeTheCalibrationWaitsForTheRuntime) {
  const std::uint16_t port = test_support::free_loopback_port();
  stelor_sim::SimConfig sensor = test_support::streaming_sensor_config(port);
  sensor.initial_state = SdlState::Idle;
  sensor.device.product = quelto_types::ProductId::Stelor30;
  sensor.device.serial_number = 14;
  auto sim = stelor_sim::StelorSim::start(sensor);
  ASSERT_TRUE(sim.has_value()) << sim.error().to_string();
  StelorConfig config = test_support::loopback_client_config(port, (*sim)->control_address());
  config.frame_assembler.diagnostic_mode = true;

  asio::thread_pool runtime(2);
  auto created = StelorClient::create(config);
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  StelorClient& client = **created;
  ASSERT_TRUE(client.start(runtime.get_executor()).has_value());
  ASSERT_TRUE(eventually([&] { return client.sensor_state_raw().product_id_byte() == 4; }, 10s));

  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  for (int worker = 0; worker < 2; ++worker) asio::post(runtime, [released] { released.wait(); });
  auto refined = std::async(std::launch::async, [&] { return client.refine_background_noise(0); });

  const bool claimed = eventually([&] { return client.sdl().poll_sdl() == SdlStatus::Pending; }, 2s);
  test_support::TempDir dir;
  const auto capture = client.start_diagnostic_capture(dir.file("capture.qlto"), false);
  stelor_interface_contract::SdlCommand idle;
  ASSERT_TRUE(
      idle.configure(SdlState::Idle, stelor_interface_contract::SdlRampLength::V16_384us, 10.0f, 45.0f, 0.0f, 6.0f));
  const SdlStatus command = client.sdl().send_sdl_orchestrated(idle);
  release.set_value();

  const auto outcome = refined.get();
  EXPECT_TRUE(claimed) << "the application still polled the SDL manager";
  ASSERT_FALSE(capture.has_value()) << "a capture started beside a claimed calibration";
  EXPECT_EQ(capture.error().to_string(),
            "cannot start a diagnostic capture while a background-noise calibration is in progress");
  EXPECT_EQ(command, SdlStatus::PreviousCommandPending);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(client.sdl().poll_sdl(), SdlStatus::Idle) << "the claim went with the calibration";
  if (auto pipeline = client.stop()) pipeline->abort();
}

// A noise capture waits for the next batch or its deadline, whichever comes
// first: a race that is sound only when its completions cannot run on two
// threads at once. On a runtime of several threads the calibration is given
// a strand, and a capture fed from another thread runs to its end there.
TEST(CalibrationClaim, ACalibrationRunsOnOneStrandOfAMultiThreadedRuntime) {
  asio::thread_pool runtime(4);
  const auto control = std::make_shared<stelor_pipeline::PeakDumpControl>();
  std::atomic<bool> on_strand = false;
  std::atomic<bool> done = false;
  auto calibration = [&]() -> asio::awaitable<Result<std::string>> {
    const auto executor = co_await asio::this_coro::executor;
    on_strand = executor.target_type() == typeid(asio::strand<asio::any_io_executor>);
    std::size_t peaks = 0;
    // Short captures, so that many batches and deadlines meet.
    for (int capture = 0; capture < 20; ++capture) {
      peaks += (co_await stelor_calibration::capture_noise(*control, {5ms, SIZE_MAX})).peaks;
    }
    done = true;
    co_return fmt::format("{} peaks", peaks);
  };
  std::thread feeder([&] {
    stelor_pipeline::PeakDumpTee tee;
    stelor_receiver::ReceiverBatch batch(4, stelor_interface_contract::PeaksMessage{});
    while (!done) {
      tee.poll_control(*control);
      tee.forward(batch);
    }
  });
  const auto outcome = run_calibration("test", runtime.get_executor(), calibration());
  feeder.join();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(on_strand);
}

}  // namespace
}  // namespace quelto::stelor_client
