#pragma once
// Frames of the software sensor's room: the in-process sensor's stream, taken
// by a test host, through the point pipeline as the client runs it, without
// the client.

#include <asio/thread_pool.hpp>
#include <memory>
#include <vector>

#include "stelor_pipeline/points_pipeline.h"
#include "stelor_sim/test_host.h"

namespace quelto::test_support {

// The frames the pipeline makes of the host's next `count` frames of stream
// (fewer if the stream falls silent).
inline std::vector<stelor_pipeline::SharedFrame> frames_of_stream(const stelor_sim::testing::TestHost& host,
                                                                  std::size_t count) {
  using namespace stelor_pipeline;
  using stelor_interface_contract::HeartbeatMessage;
  using stelor_interface_contract::PeaksMessage;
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
  stelor_receiver::ReceiverBatch batch;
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
  if (frames.size() > count) frames.resize(count);
  return frames;
}

}  // namespace quelto::test_support
