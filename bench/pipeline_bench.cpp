// The whole point pipeline (sequencer, combiner in neighbourhood mode,
// spatial filter, frame assembler) on one thread, fed in batches of 32 as the
// receiver hands them on: a synthetic wall, and the software sensor's room
// scene. Budget: at least 20x the line rate of 30,500 ramp pairs per second.
// Reports the multiple of the line rate and the CPU time per ramp pair, and
// the instructions per ramp pair where the processor's counter can be read
// (bench/pipeline_instructions.sh counts them under callgrind elsewhere), and
// a digest of the points it made.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <bit>

#include "instruction_counter.h"
#include "stelor_interface_contract/stelor_udp_packet.h"
#include "stelor_pipeline/points_pipeline.h"
#include "stelor_sim/push_stream.h"
#include "support/peak_stream.h"

namespace {

using namespace quelto;
using bench::InstructionCounter;
constexpr std::uint16_t kRampsPerFrame = 5792;  // 10 fps
constexpr double kLineRatePairs = 30'500.0;

std::vector<stelor_receiver::ReceiverBatch> stream_batches(std::size_t frames) {
  const auto ramps = test_support::wall_ramps(frames, kRampsPerFrame, 25.0);
  std::vector<stelor_receiver::ReceiverBatch> batches;
  for (std::size_t index = 0; index < ramps.size(); ++index) {
    if (ramps[index].ramp_counter() == 0) {
      batches.push_back({test_support::streaming_snapshot(1 + index / kRampsPerFrame, 20)});
      batches.emplace_back();
    }
    batches.back().push_back(ramps[index]);
    if (batches.back().size() == 32) batches.emplace_back();
  }
  return batches;
}

// `frames` whole frames of the software sensor's room at 10 fps, as the
// receiver would batch them.
std::vector<stelor_receiver::ReceiverBatch> room_batches(std::size_t frames) {
  using namespace stelor_sim;
  SimConfig config;
  config.initial_state = stelor_interface_contract::SdlState::PointCloud;
  SdlFirmware firmware(config.initial_state, config.initial_settings);
  SensorMemory memory;
  FpgaClock clock(0.0);
  SimCounters counters;
  PushStream stream(config, firmware, memory, clock, counters, std::chrono::steady_clock::now());
  std::vector<PushedDatagram> datagrams;
  std::vector<stelor_receiver::ReceiverBatch> batches;
  std::size_t heartbeats = 0;
  while (heartbeats <= frames) {
    datagrams.clear();
    stream.produce(stream.next_slot() + 1024, 1024, datagrams);
    for (const PushedDatagram& datagram : datagrams) {
      const auto packet = stelor_interface_contract::parse(datagram.view());
      if (const auto* heartbeat = std::get_if<stelor_interface_contract::HeartbeatMessage>(&packet->message)) {
        if (++heartbeats > frames + 1) break;
        quelto_types::SensorStateRawV1 snapshot;
        snapshot.update_from_heartbeat(*heartbeat, heartbeat->total_frame_count());
        batches.push_back({snapshot, heartbeat->embedded_peaks()});
        batches.emplace_back();
      } else if (!batches.empty()) {
        batches.back().push_back(std::get<stelor_interface_contract::PeaksMessage>(packet->message));
        if (batches.back().size() == 32) batches.emplace_back();
      }
    }
  }
  return batches;
}

// Down-ramps in the batches: one per ramp pair the sensor sent.
std::size_t ramp_pairs(const std::vector<stelor_receiver::ReceiverBatch>& batches) {
  std::size_t pairs = 0;
  for (const auto& batch : batches) {
    for (const auto& message : batch) pairs += message.index() == 0 && std::get<0>(message).chirp_direction() == 1;
  }
  return pairs;
}

// The pipeline in neighbourhood mode with the default settings, and a subscription to its frames.
struct BenchPipeline {
  stelor_pipeline::PipelineLinks links{std::make_shared<stelor_pipeline::SharedSensorState>(),
                                       std::make_shared<stelor_pipeline::SubscriberInbox>(),
                                       std::make_shared<stelor_pipeline::PeakDumpControl>(), nullptr};
  stelor_pipeline::FrameSubscription subscription = *links.subscribers->subscribe_buffered(64);
  stelor_pipeline::PointsPipeline pipeline{
      stelor_pipeline::PipelineStages{std::make_unique<stelor_pipeline::PeakSequencer>(),
                                      std::make_unique<stelor_pipeline::PeakCombiner>(
                                          stelor_dsp::PeakCombineConfig{}, stelor_pipeline::RdOutlierConfig{}),
                                      std::make_unique<stelor_pipeline::SpatialOutlierFilter>(
                                          stelor_pipeline::SpatialOutlierConfig{}, stelor_pipeline::RdOutlierConfig{}),
                                      std::make_unique<stelor_pipeline::FrameAssembler>(
                                          false, std::make_shared<stelor_pipeline::SharedTimeSync>())},
      stelor_dsp::DspParams{}, links};

  BenchPipeline() { pipeline.adopt_subscribers(); }
};

// FNV-1a over the bytes of every point of every frame of one pass: equal
// digests before and after a change show that it left every result bit for bit.
std::uint64_t points_digest(const std::vector<stelor_receiver::ReceiverBatch>& batches) {
  BenchPipeline bench;
  std::uint64_t digest = 0xcbf29ce484222325;
  for (const auto& batch : batches) {
    bench.pipeline.process_batch(batch);
    while (const auto frame = bench.subscription.try_recv()) {
      for (const auto& point : (*frame)->points()) {
        const auto bytes = std::bit_cast<std::array<std::uint8_t, sizeof(point)>>(point);
        for (const std::uint8_t byte : bytes) digest = (digest ^ byte) * 0x100000001b3;
      }
    }
  }
  return digest;
}

void BM_WholePipeline(benchmark::State& state, const std::vector<stelor_receiver::ReceiverBatch>& batches) {
  state.SetLabel(fmt::format("points digest {:016x}", points_digest(batches)));
  BenchPipeline bench;
  const std::size_t pairs_per_pass = ramp_pairs(batches);
  const InstructionCounter instructions;
  const std::uint64_t instructions_before = instructions.read();
  for (auto _ : state) {
    for (const auto& batch : batches) bench.pipeline.process_batch(batch);
    while (bench.subscription.try_recv()) {
    }
  }
  const std::uint64_t instructions_spent = instructions.read() - instructions_before;
  const auto pairs = static_cast<double>(pairs_per_pass * state.iterations());
  state.counters["ramp_pairs"] = pairs;
  state.counters["x_line_rate"] = benchmark::Counter(pairs / kLineRatePairs, benchmark::Counter::kIsRate);
  state.counters["ns_per_pair"] =
      benchmark::Counter(pairs * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Hardware counters are often missing in a VM: see bench/pipeline_instructions.sh.
  if (instructions.available())
    state.counters["instructions_per_pair"] = static_cast<double>(instructions_spent) / pairs;
}
BENCHMARK_CAPTURE(BM_WholePipeline, wall, stream_batches(4))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholePipeline, room, room_batches(4))->Unit(benchmark::kMillisecond);

}  // namespace
