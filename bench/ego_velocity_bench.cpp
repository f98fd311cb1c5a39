// Ego velocity and moving-point labels on one frame of the software sensor's
// room (23,040 points, the sensor moving 2 m/s forward and 0.5 m/s left, the
// target in view), on one thread. Budget: 2 ms per frame, so that every frame
// can have it at 20 fps; `budget_share` is the time per frame over 2 ms.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>

#include "stelor_motion/ego_velocity.h"
#include "stelor_motion/point_motion.h"
#include "stelor_sim/test_host.h"
#include "support/sim_frames.h"

namespace {

using namespace quelto;
constexpr std::size_t kFramePoints = 23'040;
constexpr double kBudgetSeconds = 2e-3;

// A frame of the moving sensor's room, cut to kFramePoints points.
const quelto_types::QueltoFrame& room_frame() {
  static const quelto_types::QueltoFrame frame = [] {
    stelor_sim::testing::TestHost host;
    stelor_sim::SimConfig config = host.sim_config();
    config.initial_state = stelor_interface_contract::SdlState::PointCloud;
    config.push_to = fmt::format("127.0.0.1:{}", host.data_port());
    config.scene.ego_velocity_mps = {2.0f, 0.5f, 0.0f};
    auto sim = stelor_sim::StelorSim::start(config);
    const auto frames = test_support::frames_of_stream(host, 1);
    if (!sim || frames.empty() || frames[0]->n_points() < kFramePoints) {
      fmt::print(stderr, "no frame of {} points from the software sensor\n", kFramePoints);
      std::abort();
    }
    const auto points = frames[0]->points().first(kFramePoints);
    return frames[0]->with_points({points.begin(), points.end()});
  }();
  return frame;
}

void report(benchmark::State& bench) {
  bench.counters["points"] = static_cast<double>(room_frame().n_points());
  bench.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
  bench.counters["budget_share"] = benchmark::Counter(static_cast<double>(bench.iterations()) * kBudgetSeconds,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EgoVelocity(benchmark::State& bench) {
  const auto& frame = room_frame();
  for (auto _ : bench) {
    auto estimate = stelor_motion::estimate_ego_velocity(frame);
    benchmark::DoNotOptimize(estimate);
  }
  report(bench);
}
BENCHMARK(BM_EgoVelocity)->Unit(benchmark::kMicrosecond);

void BM_EgoVelocityAndLabels(benchmark::State& bench) {
  const auto& frame = room_frame();
  std::vector<float> compensated(frame.n_points());
  const auto moving = std::make_unique<bool[]>(frame.n_points());
  for (auto _ : bench) {
    const auto estimate = stelor_motion::estimate_ego_velocity(frame);
    if (!estimate) {
      bench.SkipWithError("no estimate");
      break;
    }
    benchmark::DoNotOptimize(stelor_motion::label_motion(frame.points(), estimate->velocity_mps,
                                                         stelor_motion::kDefaultMovingThresholdMps, compensated,
                                                         std::span(moving.get(), frame.n_points())));
  }
  report(bench);
}
BENCHMARK(BM_EgoVelocityAndLabels)->Unit(benchmark::kMicrosecond);

}  // namespace
