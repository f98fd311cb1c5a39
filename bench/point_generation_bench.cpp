// Point generation and sequencing per ramp pair on a synthetic stream.
// Budget for the whole pipeline: 20x line rate, under 1.6 us per ramp pair
// for all stages together.

#include <benchmark/benchmark.h>

#include "stelor_dsp/point_generation.h"
#include "stelor_pipeline/peak_sequencer.h"
#include "support/peak_stream.h"

namespace {

using namespace quelto;
constexpr std::uint16_t kRampsPerFrame = 5792;

// A default raw snapshot turned into a streaming state, with the streaming fields set and
// peaks_per_frame matching the synthetic stream's ramps per frame.
quelto_types::SensorState streaming_state() {
  auto state = quelto_types::SensorState::from_raw(quelto_types::SensorStateRawV1{});
  state.sdl.state = stelor_interface_contract::SdlState::PointCloud;
  state.sdl.frame_rate_fps = 10.0f;
  state.sdl.hfov_deg = 45.0f;
  state.calibration.chirp_bandwidth_hz = 1e9f;
  state.peaks_per_frame = kRampsPerFrame;
  return state;
}

void BM_PairBlockAndPointsPerRampPair(benchmark::State& bench) {
  const auto ramps = test_support::synthetic_ramps(2, kRampsPerFrame);
  const auto state = streaming_state();
  const stelor_dsp::DspParams params;
  const auto lut = stelor_dsp::MirrorVelocityLut::build(state);
  const auto terms = stelor_dsp::MirrorDopplerTerms::from_state(state);
  std::size_t next = 0;
  for (auto _ : bench) {
    // Consecutive ramps form a pair, taken as up then down.
    const auto& up = ramps[next];
    const auto& down = ramps[next + 1];
    auto block = stelor_dsp::PeakPairBlock::create(up, down, state.peaks_per_frame, params.snr_gate);
    auto points = stelor_dsp::process_peak_pair(block, params, state, lut, terms);
    benchmark::DoNotOptimize(block);
    benchmark::DoNotOptimize(points);
    // Advances two ramps and wraps to 0 once no further pair fits, e.g. with 10 ramps next runs 0,
    // 2, 4, 6, 8, then 0.
    next = next + 2 < ramps.size() ? next + 2 : 0;
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_PairBlockAndPointsPerRampPair);

void BM_SequencerPerPeaksMessage(benchmark::State& bench) {
  const auto ramps = test_support::synthetic_ramps(4, kRampsPerFrame);
  auto state = streaming_state();
  const stelor_dsp::DspParams params;
  stelor_pipeline::PeakSequencer sequencer;
  std::uint64_t frame = 1;
  state.counters.total_frame_count = frame;
  // Primes the sequencer with a snapshot for frame 1 before the timed loop.
  sequencer.process(quelto_types::SensorStateRawV1{}, state, params);
  std::size_t next = 0;
  for (auto _ : bench) {
    if (next == ramps.size()) next = 0;
    // A ramp counter of 0 starts a frame: the frame count rises and a snapshot goes in first, and
    // that cost lands in the timed loop.
    if (ramps[next].ramp_counter() == 0) {
      state.counters.total_frame_count = ++frame;
      benchmark::DoNotOptimize(sequencer.process(quelto_types::SensorStateRawV1{}, state, params));
    }
    auto output = sequencer.process(ramps[next++], state, params);
    benchmark::DoNotOptimize(output);
  }
  // Items are peaks messages, not ramp pairs.
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_SequencerPerPeaksMessage);

}  // namespace
