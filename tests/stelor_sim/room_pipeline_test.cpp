// The software sensor's stream through the point pipeline: the room comes
// out where the scene put it, standing still, and the target at its speed.

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include "stelor_pipeline/points_pipeline.h"
#include "stelor_sim/test_host.h"
#include "support/room_geometry.h"

namespace quelto::stelor_sim {
namespace {

using namespace stelor_interface_contract;
using namespace stelor_pipeline;
using stelor_receiver::ReceiverBatch;

// The frames the pipeline makes of the host's next `count` frames of stream.
std::vector<SharedFrame> frames_of_stream(const testing::TestHost& host, std::size_t count) {
  asio::thread_pool pool(1);
  PipelineLinks links{std::make_shared<SharedSensorState>(), std::make_shared<SubscriberInbox>(),
                      std::make_shared<PeakDumpControl>(), std::make_shared<async::Notifier>(pool.get_executor())};
  auto subscription = *links.subscribers->subscribe_buffered(16);
  PipelineStages stages{std::make_unique<PeakSequencer>(),
                        std::make_unique<PeakCombiner>(stelor_dsp::PeakCombineConfig{}, RdOutlierConfig{}),
                        std::make_unique<SpatialOutlierFilter>(SpatialOutlierConfig{}, RdOutlierConfig{}),
                        std::make_unique<FrameAssembler>(false, std::make_shared<SharedTimeSync>())};
  PointsPipeline pipeline(std::move(stages), stelor_dsp::DspParams{}, links);
  pipeline.adopt_subscribers();

  std::vector<SharedFrame> frames;
  ReceiverBatch batch;
  const auto flush = [&] {
    pipeline.process_batch(batch);
    batch.clear();
    while (auto frame = subscription.try_recv()) frames.push_back(*frame);
  };
  // The first frame is skipped: the stream may have been joined halfway.
  while (frames.size() < count + 1) {
    const auto packet = host.pushed();
    if (!packet) break;
    if (const auto* heartbeat = std::get_if<HeartbeatMessage>(&packet->message)) {
      flush();
      quelto_types::SensorStateRawV1 snapshot;
      snapshot.update_from_heartbeat(*heartbeat, heartbeat->total_frame_count());
      batch = {snapshot, heartbeat->embedded_peaks()};
      flush();
    } else if (const auto* peaks = std::get_if<PeaksMessage>(&packet->message)) {
      batch.push_back(*peaks);
      if (batch.size() == 32) flush();
    }
  }
  if (!frames.empty()) frames.erase(frames.begin());
  return frames;
}

TEST(RoomThroughThePipeline, SurfacesAtTheirDistancesAndTheTargetAtItsSpeed) {
  testing::TestHost host;
  SimConfig config = host.sim_config();
  config.rate = 2.0;
  config.initial_state = SdlState::PointCloud;
  ASSERT_TRUE(
      config.initial_settings.configure(SdlState::PointCloud, SdlRampLength::V16_384us, 10.0f, 45.0f, 0.0f, 6.0f));
  config.push_to = fmt::format("127.0.0.1:{}", host.data_port());
  const SceneConfig& scene = config.scene;
  auto sim = std::move(*StelorSim::start(config));

  const auto frames = frames_of_stream(host, 2);
  ASSERT_EQ(frames.size(), 2u);
  for (const SharedFrame& frame : frames) {
    EXPECT_GT(frame->n_valid_points(), 5792u / 2 * 8 * 8 / 10);  // most beams of the 45 x 30 degree field
    const auto room = test_support::room_surfaces(*frame, scene);
    ASSERT_GT(room.front_x.size(), 20u);
    ASSERT_GT(room.floor_z.size(), 20u);
    ASSERT_GT(room.ceiling_z.size(), 20u);
    ASSERT_GT(room.target_doppler.size(), 5u);
    EXPECT_NEAR(test_support::median(room.front_x), scene.front_wall_m, 0.05f);
    EXPECT_NEAR(test_support::median(room.floor_z), -scene.floor_m, 0.05f);
    EXPECT_NEAR(test_support::median(room.ceiling_z), scene.ceiling_m, 0.05f);
    // The mirror's Doppler is removed exactly as it was added.
    EXPECT_NEAR(test_support::median(room.static_doppler), 0.0f, 0.01f);
    EXPECT_NEAR(test_support::median(room.target_doppler), scene.target_speed_mps, 0.05f);
    EXPECT_GT(test_support::median(room.target_range), scene.target_near_m - scene.target_radius_m);
  }
}

}  // namespace
}  // namespace quelto::stelor_sim
