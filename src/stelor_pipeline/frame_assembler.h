#pragma once
// FrameAssembler: the last pipeline stage. It collects the points of the
// blocks that reach it (valid ones only, unless in diagnostic mode) into the
// frame under construction, stamps the frame with the heartbeat snapshot of
// its first block and the host context, and at each end of frame publishes
// it to every subscriber. Runs on the pipeline task only.

#include <cstdint>
#include <memory>
#include <vector>

#include "async/shared_record.h"
#include "json_config/json_section.h"
#include "logging_utils/error.h"
#include "quelto_types/quelto_frame.h"
#include "quelto_types/time_sync_state.h"
#include "stelor_pipeline/point_storage_pool.h"
#include "stelor_pipeline/points_stream_message.h"
#include "stelor_pipeline/subscription.h"

namespace quelto::stelor_pipeline {

struct FrameAssemblerConfig {
  // Include invalid points (with their drop reason) in frames.
  bool diagnostic_mode = false;
};

Result<FrameAssemblerConfig> frame_assembler_config_from_json(const json_config::JsonNode& node);

using SharedTimeSync = async::SharedRecord<quelto_types::TimeSyncState>;

class FrameAssembler {
 public:
  FrameAssembler(bool diagnostic_mode, std::shared_ptr<const SharedTimeSync> time_sync);
  FrameAssembler(const FrameAssembler&) = delete;
  FrameAssembler& operator=(const FrameAssembler&) = delete;
  // Logs the totals.
  ~FrameAssembler();

  // The snapshot a frame started from now on carries.
  void set_latest_snapshot(const quelto_types::SensorStateRawV1& snapshot) { latest_snapshot_ = snapshot; }
  void process(const PointsStreamMessage& message, SubscriberList& subscribers);
  // Publishes a frame with no points carrying `snapshot`, unless a frame is
  // under construction.
  void publish_state_only_frame(const quelto_types::SensorStateRawV1& snapshot, SubscriberList& subscribers);

  std::uint64_t frames_published() const { return frames_published_; }
  std::uint64_t points_published() const { return points_published_; }

 private:
  // Every frame, with points or state only, starts here.
  void start_frame(const quelto_types::SensorStateRawV1& snapshot, const stelor_interface_contract::Timestamp& time);
  void add_block(const quelto_types::PointsBlock& block);
  void publish_frame(std::uint32_t frame_index, std::uint16_t dropped_ramps, SubscriberList& subscribers);

  bool diagnostic_mode_;
  std::shared_ptr<const SharedTimeSync> time_sync_;
  quelto_types::SensorStateRawV1 latest_snapshot_;
  // The frame under construction.
  quelto_types::FrameMeta meta_;
  std::vector<quelto_types::PointDataV1> points_;
  // Where published frames return their points' storage.
  std::shared_ptr<PointStoragePool> storage_ = std::make_shared<PointStoragePool>();
  std::size_t points_estimate_ = 0;
  bool in_progress_ = false;
  std::uint64_t frames_published_ = 0;
  std::uint64_t points_published_ = 0;
};

}  // namespace quelto::stelor_pipeline
