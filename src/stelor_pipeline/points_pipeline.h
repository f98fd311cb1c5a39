#pragma once
// PointsPipeline: the task between the stream receiver and the frame
// subscribers. For every batch it copies the raw messages to an installed
// capture sink, publishes each heartbeat's sensor state to the client, and
// drives each message through the four stages in a fixed chain: peak
// sequencer -> peak combiner (with point generation) -> spatial outlier
// filter -> frame assembler. The task (run_points_pipeline) owns the
// pipeline; ending or aborting it drops the stages, which log their
// summaries.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "async/notifier.h"
#include "async/shared_record.h"
#include "quelto_types/sensor_state.h"
#include "stelor_dsp/dsp_config.h"
#include "stelor_dsp/mirror_velocity_lut.h"
#include "stelor_pipeline/frame_assembler.h"
#include "stelor_pipeline/peak_combiner.h"
#include "stelor_pipeline/peak_dump.h"
#include "stelor_pipeline/peak_sequencer.h"
#include "stelor_pipeline/sensor_link.h"
#include "stelor_pipeline/spatial_outlier_filter.h"
#include "stelor_pipeline/subscription.h"
#include "stelor_receiver/receiver_message.h"

namespace quelto::stelor_pipeline {

using SharedSensorState = async::SharedRecord<quelto_types::SensorStateRawV1>;

// The records the pipeline shares with the rest of the client.
struct PipelineLinks {
  std::shared_ptr<SharedSensorState> sensor_state;
  std::shared_ptr<SubscriberInbox> subscribers;
  std::shared_ptr<PeakDumpControl> peak_dump;
  // Raised at every frame end and at heartbeats without one; null for an
  // observer-only client.
  std::shared_ptr<async::Notifier> progress;
  // The sensor's presence, for the client's session; null where nobody asks.
  std::shared_ptr<SensorLink> sensor_link = nullptr;
};

struct PipelineStages {
  std::unique_ptr<PeakSequencer> sequencer;
  std::unique_ptr<PeakCombiner> combiner;
  std::unique_ptr<SpatialOutlierFilter> filter;
  std::unique_ptr<FrameAssembler> assembler;
};

class PointsPipeline {
 public:
  PointsPipeline(PipelineStages stages, stelor_dsp::DspParams params, PipelineLinks links);
  PointsPipeline(const PointsPipeline&) = delete;
  PointsPipeline& operator=(const PointsPipeline&) = delete;
  // Drops the stages in chain order, each logging its summary.
  ~PointsPipeline();

  // Subscriptions made since the last batch join the active list.
  void adopt_subscribers();
  void process_batch(const stelor_receiver::ReceiverBatch& batch);

 private:
  void on_heartbeat(const quelto_types::SensorStateRawV1& snapshot);
  // Notes the heartbeat in the sensor link, ending the frame in progress
  // when it shows the sensor started again.
  void track_sensor(const quelto_types::SensorStateRawV1& snapshot);
  // Ends the frame in progress after a silence, before the batch that broke it.
  void end_frame_after_silence();
  // The frame in progress ends here, through every stage.
  void break_stream();
  void run_stages(const stelor_receiver::ReceiverMessage& message);
  void run_downstream(const StageOutput& sequenced);
  void raise_progress();

  PipelineStages stages_;
  stelor_dsp::DspParams params_;
  PipelineLinks links_;
  // From the latest heartbeat; none until the first.
  std::optional<quelto_types::SensorState> state_;
  stelor_dsp::MirrorVelocityLut lut_;
  stelor_dsp::MirrorDopplerTerms terms_;
  SubscriberList subscribers_;
  PeakDumpTee tee_;
  // A frame ended since the last heartbeat.
  bool frame_ended_ = false;
  // The previous heartbeat, to tell a sensor reset by.
  std::optional<quelto_types::SensorStateRawV1> last_heartbeat_;
  // When the previous batch came, to tell a silence by; and whether one came
  // since the last heartbeat.
  std::optional<std::chrono::steady_clock::time_point> last_batch_at_;
  std::chrono::steady_clock::duration silence_after_ = std::chrono::steady_clock::duration::max();
  bool after_silence_ = false;
  // For state-only frames: the last snapshot of the previous heartbeat-bearing
  // batch and the frames published by then.
  std::optional<quelto_types::SensorStateRawV1> previous_snapshot_;
  std::uint64_t published_at_previous_snapshot_ = 0;
};

inline constexpr std::chrono::steady_clock::duration kStopCheckInterval = std::chrono::milliseconds(100);

// The pipeline task: batches until the receiver's channel ends, or until
// `stop_requested` says so (asked once every `stop_check_interval`). Every
// batch taken from the channel is processed.
asio::awaitable<void> run_points_pipeline(std::unique_ptr<PointsPipeline> pipeline,
                                          stelor_receiver::BatchReceiver input, std::function<bool()> stop_requested,
                                          std::chrono::steady_clock::duration stop_check_interval = kStopCheckInterval);

}  // namespace quelto::stelor_pipeline
