// Ego velocity and moving points against the software sensor's room: the
// sensor standing, moving forward, sideways and obliquely with the moving
// target in view, and the frames that cannot tell the velocity. Each row
// prints its figures on a [figures] line (ctest -R SimScenarios -V).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "quelto_types/point_geometry.h"
#include "stelor_dsp/dsp_constants.h"
#include "stelor_motion/ego_velocity.h"
#include "stelor_motion/point_motion.h"
#include "stelor_sim/test_host.h"
#include "support/sim_frames.h"

namespace quelto::stelor_motion {
namespace {

using stelor_interface_contract::SdlRampLength;
using stelor_interface_contract::SdlState;
using V = std::array<float, 3>;

using stelor_dsp::kRadiansPerDegree;
// Surfaces moved this far away are out of range and return no points.
constexpr float kFarAway = 5000.0f;  // beyond any range the sensor measures

enum class Room {
  Full,              // walls, floor, ceiling, boxes and the target
  LoneWall,          // only the front wall, straight ahead
  NothingButASpeck,  // everything out of range but a tiny target
};

// One table row; when refused is set, every frame must fail with that reason.
struct Scenario {
  const char* name;
  V ego_mps;
  Room room = Room::Full;
  float hfov_deg = 45.0f;             // 0: a static line
  std::optional<NoEstimate> refused;  // the frames give no estimate, for this reason
};

// Starts the simulator in PointCloud, using a linescan command when hfov_deg is 0 and otherwise
// configure() at 10 fps, 6 GHz and the 16.384 μs ramp. It streams to the host's data port on
// loopback and strips the room down for the rooms other than Full.
stelor_sim::SimConfig sim_config(const stelor_sim::testing::TestHost& host, const Scenario& scenario) {
  stelor_sim::SimConfig config = host.sim_config();
  config.initial_state = SdlState::PointCloud;
  if (scenario.hfov_deg == 0.0f) {
    config.initial_settings =
        *stelor_interface_contract::SdlCommand::linescan(SdlState::PointCloud, SdlRampLength::V16_384us, 0.0f, 6.0f);
  } else {
    // configure() returns a failure for an invalid setting, which EXPECT_TRUE records.
    EXPECT_TRUE(config.initial_settings.configure(SdlState::PointCloud, SdlRampLength::V16_384us, 10.0f,
                                                  scenario.hfov_deg, 0.0f, 6.0f));
  }
  config.push_to = fmt::format("127.0.0.1:{}", host.data_port());
  auto& scene = config.scene;
  scene.ego_velocity_mps = scenario.ego_mps;
  if (scenario.room != Room::Full) {
    // Both reduced rooms keep only the front wall and the target. The speck room then also moves
    // the front wall out of range and shrinks the target to a 5 cm radius.
    scene.side_wall_m = scene.floor_m = scene.ceiling_m = scene.back_wall_m = kFarAway;
    scene.boxes = false;
  }
  if (scenario.room == Room::LoneWall) scene.target_azimuth_deg = 90.0f;  // out of view
  if (scenario.room == Room::NothingButASpeck) {
    scene.front_wall_m = kFarAway;
    scene.target_radius_m = 0.05f;
  }
  return config;
}

// Whether a point lies on the moving target's track: within its radius of
// the line it runs along, between its nearest and farthest positions.
bool on_target(const quelto_types::PointDataV1& point, const stelor_sim::SceneConfig& scene) {
  // along is the point's projection onto the horizontal line through the sensor at the target's
  // azimuth, and across is its distance from that line. The value is clamped at zero before sqrt
  // to absorb rounding, and 5 cm of slack beyond the radius admits points on the target's surface.
  const auto [x, y, z] = quelto_types::cartesian_of(point);
  const float azimuth = scene.target_azimuth_deg * kRadiansPerDegree;
  const float along = x * std::cos(azimuth) + y * std::sin(azimuth);
  const float across = std::sqrt(std::max(x * x + y * y + z * z - along * along, 0.0f));
  return across <= scene.target_radius_m + 0.05f && along >= scene.target_near_m - scene.target_radius_m &&
         along <= scene.target_far_m + scene.target_radius_m;
}

struct Shares {
  std::size_t target = 0, target_moving = 0, room = 0, room_moving = 0;
};

// Labels every point using the given ego velocity, then counts the valid points on and off the
// target track and how many of each were labelled moving; invalid points are skipped.
Shares moving_shares(const quelto_types::QueltoFrame& frame, const V& ego, const stelor_sim::SceneConfig& scene) {
  const auto points = frame.points();
  std::vector<float> compensated(points.size());
  std::unique_ptr<bool[]> moving(new bool[points.size()]);
  label_motion(points, ego, kDefaultMovingThresholdMps, compensated, std::span(moving.get(), points.size()));
  Shares shares;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!points[i].is_valid()) continue;
    const bool target = on_target(points[i], scene);
    (target ? shares.target : shares.room) += 1;
    (target ? shares.target_moving : shares.room_moving) += moving[i] ? 1 : 0;
  }
  return shares;
}

// Returns 0 for an empty whole, so a frame with no target points prints 0% instead of dividing by
// zero.
double share(std::size_t part, std::size_t whole) { return whole == 0 ? 0.0 : static_cast<double>(part) / whole; }

TEST(SimScenarios, EstimatesWithinFiveCentimetresPerSecondAndTheTargetMoving) {
  const auto none = std::optional<NoEstimate>();
  const Scenario scenarios[] = {
      {"standing", {0.0f, 0.0f, 0.0f}, Room::Full, 45.0f, none},
      {"2 m/s forward", {2.0f, 0.0f, 0.0f}, Room::Full, 45.0f, none},
      {"2 m/s sideways (right)", {0.0f, -2.0f, 0.0f}, Room::Full, 45.0f, none},
      {"oblique, climbing", {1.5f, 0.8f, 0.3f}, Room::Full, 45.0f, none},
      {"lone wall ahead, full field", {2.0f, 0.0f, 0.0f}, Room::LoneWall, 45.0f, none},
      {"lone wall ahead, 2 degree field", {2.0f, 0.0f, 0.0f}, Room::LoneWall, 2.0f, NoEstimate::NarrowDirections},
      {"lone wall ahead, static line", {2.0f, 0.0f, 0.0f}, Room::LoneWall, 0.0f, NoEstimate::NarrowDirections},
      {"nothing in range but a speck", {2.0f, 0.0f, 0.0f}, Room::NothingButASpeck, 45.0f, NoEstimate::TooFewPoints},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // Each scenario gets a fresh host and a simulator started from its own configuration; two
    // frames are then read from the host's stream.
    stelor_sim::testing::TestHost host;
    const stelor_sim::SimConfig config = sim_config(host, scenario);
    auto sim = stelor_sim::StelorSim::start(config);
    ASSERT_TRUE(sim.has_value()) << sim.error().to_string();
    const auto frames = test_support::frames_of_stream(host, 2);
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& frame : frames) {
      const auto estimate = estimate_ego_velocity(*frame);
      const V& truth = scenario.ego_mps;
      // Refused rows must fail on every frame with the named reason, and their figures line shows
      // the valid-point count instead of an estimate.
      if (scenario.refused) {
        ASSERT_FALSE(estimate.has_value());
        EXPECT_EQ(estimate.error(), *scenario.refused) << describe(estimate.error());
        fmt::print("[figures] {:<34} truth ({:5.2f}, {:5.2f}, {:5.2f})  no estimate: {} ({} valid points)\n",
                   scenario.name, truth[0], truth[1], truth[2], describe(estimate.error()), frame->n_valid_points());
        continue;
      }
      ASSERT_TRUE(estimate.has_value()) << describe(estimate.error());
      const V& found = estimate->velocity_mps;
      for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(found[axis], truth[axis], 0.05f) << axis;
      // Moving labels use the estimate rather than the truth, so they also test the estimate.
      // config.scene gives on_target the same geometry the simulator used.
      const Shares shares = moving_shares(*frame, found, config.scene);
      fmt::print(
          "[figures] {:<34} truth ({:5.2f}, {:5.2f}, {:5.2f})  estimate ({:6.3f}, {:6.3f}, {:6.3f})  inliers {:.4f} "
          "of {}  residual {:.4f} m/s  target moving {}/{} ({:.1f}%)  room moving {}/{} ({:.3f}%)\n",
          scenario.name, truth[0], truth[1], truth[2], found[0], found[1], found[2], estimate->inlier_share,
          estimate->n_points, estimate->residual_rms_mps, shares.target_moving, shares.target,
          100 * share(shares.target_moving, shares.target), shares.room_moving, shares.room,
          100 * share(shares.room_moving, shares.room));
      // Over 90% of points must agree with the estimate, and under 1% of the room may be labelled
      // moving. In the full room, the target must show over 50 points, with over 90% of them
      // moving.
      EXPECT_GT(estimate->inlier_share, 0.9f);
      EXPECT_LT(share(shares.room_moving, shares.room), 0.01);
      if (scenario.room == Room::Full) {
        EXPECT_GT(shares.target, 50u);
        EXPECT_GT(share(shares.target_moving, shares.target), 0.9);
      }
    }
  }
}

}  // namespace
}  // namespace quelto::stelor_motion
