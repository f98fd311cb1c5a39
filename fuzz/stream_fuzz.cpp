// Fuzz target: the path from the stream receiver to frames. A sequence of
// datagrams (see datagram_sequence.h) goes through the receive loop, the
// bounded channel (which the input may leave undrained, so that batches are
// dropped to backpressure) and the whole point pipeline to a subscriber.
// Invariants, judged from the datagrams alone:
//   - each kind's arrivals and repeats account for every datagram of that
//     kind after the first; a heartbeat flushes, after which every message
//     sent is either delivered or counted as dropped to backpressure;
//   - batches respect their size, and a heartbeat's snapshot opens a batch of
//     its own followed only by its embedded peaks;
//   - frames appear only in batches that can end one: a heartbeat, a ramp
//     counter that runs backwards, or one at or past the announced last ramp;
//   - every frame reaches the subscriber, holds only valid points unless in
//     diagnostic mode, and no more points leave than eight per peaks message.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "async/bounded_channel.h"
#include "fuzz/datagram_sequence.h"
#include "fuzz/fuzz_check.h"
#include "quelto_types/sensor_state.h"
#include "stelor_interface_contract/opcode.h"
#include "stelor_pipeline/points_pipeline.h"
#include "stelor_receiver/receive_loop.h"

namespace {

using namespace quelto;
using stelor_interface_contract::Opcode;
using stelor_interface_contract::PeaksMessage;
using stelor_receiver::ReceiverBatch;

// What the datagrams alone say must have happened.
struct Expected {
  std::uint64_t peaks = 0;
  std::uint64_t heartbeats = 0;
  std::uint64_t messages = 0;  // peaks, plus a snapshot and embedded peaks per heartbeat
};

// Tells a peaks or heartbeat datagram by its opcode byte and exact length,
// without the parser.
void count(const std::vector<std::uint8_t>& datagram, Expected& expected) {
  if (datagram.empty()) return;
  if (datagram[0] == static_cast<std::uint8_t>(Opcode::PeaksMessage) && datagram.size() == 13 + PeaksMessage::kSize) {
    ++expected.peaks;
    ++expected.messages;
  } else if (datagram[0] == static_cast<std::uint8_t>(Opcode::HeartbeatMessage) &&
             datagram.size() == 13 + stelor_interface_contract::HeartbeatMessage::kSize) {
    ++expected.heartbeats;
    expected.messages += 2;
  }
}

void check_kind(const stelor_receiver::KindCounters& counters, std::uint64_t datagrams) {
  const std::uint64_t received = counters.received.load();
  const std::uint64_t duplicates = counters.duplicates.load();
  FUZZ_CHECK(received + duplicates == (datagrams == 0 ? 0 : datagrams - 1),
             "every datagram after a kind's first is an arrival or a repeat");
  FUZZ_CHECK(counters.reordered.load() <= received, "late arrivals are arrivals");
  FUZZ_CHECK(counters.dropped.load() <= 65535 * datagrams, "losses never go below zero");
}

// Which batches may end a frame, from the ramp counters alone: a heartbeat,
// a counter below the highest one since the last such message, or one at or
// past the last ramp the latest heartbeat announces.
class FrameEndOracle {
 public:
  bool may_end_frame(const ReceiverBatch& batch) {
    bool may_end = false;
    for (const auto& message : batch) {
      if (const auto* snapshot = std::get_if<quelto_types::SensorStateRawV1>(&message)) {
        const std::uint32_t ramps = quelto_types::SensorState::from_raw(*snapshot).peaks_per_frame;
        last_ramp_ = ramps >= 2 ? std::optional<std::uint32_t>(ramps - 1) : std::nullopt;
        highest_.reset();
        may_end = true;
        continue;
      }
      const std::uint16_t ramp = std::get<PeaksMessage>(message).ramp_counter();
      const bool ends = (highest_ && ramp < *highest_) || (last_ramp_ && ramp >= *last_ramp_);
      highest_ = ends ? ramp : std::max<std::uint16_t>(highest_.value_or(0), ramp);
      may_end = may_end || ends;
    }
    return may_end;
  }

 private:
  std::optional<std::uint32_t> last_ramp_;
  std::optional<std::uint16_t> highest_;
};

class StreamHarness {
 public:
  explicit StreamHarness(const fuzz::StreamSettings& settings)
      : settings_(settings), channel_(async::make_polled_channel<ReceiverBatch>(settings.channel_capacity)) {
    stelor_receiver::ReceiverConfig config;
    config.batch_size = settings.batch_size;
    config.channel_capacity = settings.channel_capacity;
    loop_.emplace(config, counters_, std::move(channel_.first));

    auto sequencer = std::make_unique<stelor_pipeline::PeakSequencer>();
    auto assembler = std::make_unique<stelor_pipeline::FrameAssembler>(
        settings.diagnostic_mode, std::make_shared<stelor_pipeline::SharedTimeSync>());
    assembler_ = assembler.get();
    stelor_pipeline::PipelineStages stages{
        std::move(sequencer),
        std::make_unique<stelor_pipeline::PeakCombiner>(stelor_dsp::PeakCombineConfig{},
                                                        stelor_pipeline::RdOutlierConfig{}),
        std::make_unique<stelor_pipeline::SpatialOutlierFilter>(stelor_pipeline::SpatialOutlierConfig{},
                                                                stelor_pipeline::RdOutlierConfig{}),
        std::move(assembler)};
    stelor_pipeline::PipelineLinks links{std::make_shared<stelor_pipeline::SharedSensorState>(),
                                         std::make_shared<stelor_pipeline::SubscriberInbox>(),
                                         std::make_shared<stelor_pipeline::PeakDumpControl>(), nullptr};
    subscription_.emplace(*links.subscribers->subscribe_buffered(stelor_pipeline::kMaxSubscriberCapacity));
    pipeline_.emplace(std::move(stages), stelor_dsp::DspParams{}, std::move(links));
  }

  void feed(const fuzz::StreamDatagram& datagram) {
    count(datagram.bytes, expected_);
    FUZZ_CHECK(loop_->handle_datagram(datagram.bytes) == stelor_receiver::ReceiveLoop::Control::Continue,
               "the receiver goes on while the pipeline is there");
    check_kind(counters_->peaks, expected_.peaks);
    check_kind(counters_->heartbeats, expected_.heartbeats);
    if (datagram.stall) return;
    drain();
    const bool heartbeat = datagram.bytes.size() == 293 && datagram.bytes[0] == 5;
    if (heartbeat) {
      FUZZ_CHECK(delivered_ + counters_->backpressure_drops.load() == expected_.messages,
                 "after a heartbeat every message is delivered or counted as dropped");
    }
  }

  void finish() {
    drain();
    FUZZ_CHECK(delivered_ + counters_->backpressure_drops.load() <= expected_.messages,
               "no message is delivered twice");
    FUZZ_CHECK(assembler_->frames_published() == frames_, "every frame published reaches the subscriber");
    FUZZ_CHECK(points_ <= 8 * delivered_peaks_, "no more than eight points per peaks message");
  }

 private:
  void drain() {
    while (auto batch = channel_.second.try_receive()) {
      check_batch(*batch);
      const bool may_end = oracle_.may_end_frame(*batch);
      pipeline_->adopt_subscribers();
      pipeline_->process_batch(*batch);
      const std::uint64_t before = frames_;
      take_frames();
      FUZZ_CHECK(frames_ == before || may_end, "frames appear only where a frame can end");
    }
  }

  void check_batch(const ReceiverBatch& batch) {
    FUZZ_CHECK(!batch.empty() && batch.size() <= settings_.batch_size, "batches hold 1 to batch_size messages");
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (std::holds_alternative<PeaksMessage>(batch[i])) {
        ++delivered_peaks_;
        continue;
      }
      FUZZ_CHECK(i == 0 && batch.size() == 2 && std::holds_alternative<PeaksMessage>(batch[1]),
                 "a heartbeat's batch is its snapshot and its embedded peaks");
    }
    delivered_ += batch.size();
  }

  void take_frames() {
    while (auto frame = subscription_->try_recv()) {
      const auto& taken = **frame;
      FUZZ_CHECK(taken.n_valid_points() <= taken.n_points(), "valid points are points");
      FUZZ_CHECK(settings_.diagnostic_mode || taken.n_valid_points() == taken.n_points(),
                 "frames hold only valid points outside diagnostic mode");
      points_ += taken.n_points();
      ++frames_;
    }
  }

  fuzz::StreamSettings settings_;
  std::shared_ptr<stelor_receiver::ReceiverCounters> counters_ = std::make_shared<stelor_receiver::ReceiverCounters>();
  std::pair<async::ChannelSender<ReceiverBatch>, async::ChannelReceiver<ReceiverBatch>> channel_;
  std::optional<stelor_receiver::ReceiveLoop> loop_;
  std::optional<stelor_pipeline::FrameSubscription> subscription_;
  std::optional<stelor_pipeline::PointsPipeline> pipeline_;
  const stelor_pipeline::FrameAssembler* assembler_ = nullptr;
  FrameEndOracle oracle_;
  Expected expected_;
  std::uint64_t delivered_ = 0;
  std::uint64_t delivered_peaks_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t points_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto sequence = fuzz::decode_datagram_sequence({data, size});
  StreamHarness harness(sequence.settings);
  for (const auto& datagram : sequence.datagrams) harness.feed(datagram);
  harness.finish();
  return 0;
}
