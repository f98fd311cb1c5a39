// The software sensor's stream through the point pipeline: the room comes
// out where the scene put it, standing still, and the target at its speed.

#include <gtest/gtest.h>

#include "stelor_sim/test_host.h"
#include "support/room_geometry.h"
#include "support/sim_frames.h"

namespace quelto::stelor_sim {
namespace {

using namespace stelor_interface_contract;
using stelor_pipeline::SharedFrame;
using test_support::frames_of_stream;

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
