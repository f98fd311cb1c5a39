// Thirty frames of the software sensor through a client: every frame shows
// the room where the scene put it, and the client's loss counters say
// exactly what the sensor's faults did to the stream.

#include <gtest/gtest.h>

#include <chrono>

#include "stelor_client/stelor_client_handle.h"
#include "stelor_sim/stelor_sim.h"
#include "support/loopback_client.h"
#include "support/room_geometry.h"

namespace quelto::stelor_client {
namespace {

using namespace std::chrono_literals;
using stelor_sim::SimCounter;

TEST(EndToEnd, ThirtyFramesGiveTheRoomAndAccountForEveryInjectedLoss) {
  const std::uint16_t port = test_support::free_loopback_port();
  auto handle = std::move(*StelorClientHandle::create(test_support::loopback_observer_config(port)));
  auto subscription = std::move(*handle->client().subscribe_buffered(32));
  ASSERT_TRUE(handle->start().has_value());

  stelor_sim::SimConfig sensor = test_support::streaming_sensor_config(port);
  ASSERT_TRUE(sensor.initial_settings.configure(stelor_interface_contract::SdlState::PointCloud,
                                                stelor_interface_contract::SdlRampLength::V16_384us, 10.0f, 45.0f, 0.0f,
                                                6.0f));
  sensor.faults.peaks.loss = 1e-3;
  sensor.faults.peaks.duplicate = 1e-3;
  // Half the line rate, so that a slow build (a sanitizer's) keeps up too: a
  // datagram the kernel drops for a busy reader is a loss nobody injected.
  // Keeping up with the line rate itself is for the benchmarks (bench/).
  sensor.rate = 0.5;
  const stelor_sim::SceneConfig& scene = sensor.scene;
  auto sim = std::move(*stelor_sim::StelorSim::start(sensor));

  std::size_t frames = 0;
  std::uint64_t dropped_ramps = 0;
  std::optional<std::uint32_t> previous_index;
  constexpr std::size_t kFrames = 30;
  // A bound for a broken run only: the frames themselves end the loop.
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  while (frames < kFrames && std::chrono::steady_clock::now() < give_up) {
    const auto frame = subscription.try_recv();
    if (!frame) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    ++frames;
    dropped_ramps += (*frame)->meta().host_state.dropped_ramps();
    if (previous_index) {
      EXPECT_EQ((*frame)->frame_index(), *previous_index + 1);
    }
    previous_index = (*frame)->frame_index();
    if (frames == 1) continue;  // the stream may have been joined halfway through it
    const auto room = test_support::room_surfaces(**frame, scene);
    ASSERT_GT(room.front_x.size(), 20u) << "frame " << frames << " (index " << (*frame)->frame_index()
                                        << "): " << (*frame)->n_points() << " points, "
                                        << (*frame)->meta().host_state.dropped_ramps() << " ramps dropped";
    ASSERT_GT(room.floor_z.size(), 20u);
    EXPECT_NEAR(test_support::median(room.front_x), scene.front_wall_m, 0.05f);
    EXPECT_NEAR(test_support::median(room.floor_z), -scene.floor_m, 0.05f);
    EXPECT_NEAR(test_support::median(room.static_doppler), 0.0f, 0.01f);
  }
  ASSERT_EQ(frames, kFrames);
  sim->stop();
  const auto peaks_sent = sim->counter(SimCounter::PeaksSent);
  const auto peaks_lost = sim->counter(SimCounter::DatagramsLost);
  // Every datagram sent is taken in (the first one only primes the sequence tracking).
  const auto report = [&] { return *handle->client().receiver_drops_report(); };
  const auto drained_by = std::chrono::steady_clock::now() + 30s;  // a bound for a broken run only
  while (report().peaks_received + report().peaks_duplicates + 1 < peaks_sent &&
         std::chrono::steady_clock::now() < drained_by) {
    std::this_thread::sleep_for(1ms);
  }
  const auto drops = report();
  EXPECT_EQ(drops.peaks_received + drops.peaks_duplicates + 1, peaks_sent);
  EXPECT_EQ(drops.peaks_duplicates, sim->counter(SimCounter::DatagramsDuplicated));
  // A loss in the last few datagrams is followed by nothing that reveals it.
  EXPECT_LE(drops.peaks_dropped, peaks_lost);
  EXPECT_GE(drops.peaks_dropped + 3, peaks_lost);
  EXPECT_EQ(drops.heartbeats_received + 1, sim->counter(SimCounter::HeartbeatsSent));
  EXPECT_EQ(drops.heartbeats_dropped, 0u);

  EXPECT_EQ(subscription.frames_dropped(), 0u);
  // Each ramp lost on the way shows in its frame, but for the frames at
  // either end of the run; so does any batch the pipeline was too busy for.
  const auto lost_ramps = drops.peaks_dropped + drops.backpressure_drops;
  EXPECT_LE(dropped_ramps, lost_ramps);
  EXPECT_GE(dropped_ramps + 20, lost_ramps);
}

}  // namespace
}  // namespace quelto::stelor_client
