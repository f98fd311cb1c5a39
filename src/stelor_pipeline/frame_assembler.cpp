/*
 * Builds frames from the points stream. The first PointsBlock after a publish opens a frame with
 * the latest heartbeat snapshot and the block's timestamp, and later blocks append their points.
 * At EndOfFrame the frame gets its index, state age, dropped ramps and time-sync state and is
 * shared with every subscriber. Point storage is taken from a pool that published frames hand back
 * to, and in_progress_ separates one frame from the next, which also lets a state-only frame be
 * published only between frames.
 */
#include "stelor_pipeline/frame_assembler.h"

#include <array>
#include <string_view>

#include "json_config/json_section.h"
#include "logging_utils/log.h"

namespace quelto::stelor_pipeline {
namespace {

// The keys the FrameAssemblerConfig section is opened with.
constexpr std::array<std::string_view, 1> kKeys = {"diagnostic_mode"};

quelto_types::PointDataV1 stored_point(const quelto_types::InternalPoint& point, std::uint16_t ramp_counter) {
  quelto_types::PointDataV1 stored;
  stored.range_m = point.range_m;
  stored.azimuth_rad = point.azimuth_rad;
  stored.elevation_rad = point.elevation_rad;
  stored.doppler_mps = point.doppler_mps;
  stored.snr = point.snr;
  stored.calibrated_reflectance = point.calibrated_reflectance;
  // The ramp counter, shifted left 14 bits, fills the timestamp field; ramp 3 gives 49,152.
  stored.timestamp_nanosecs = static_cast<std::uint32_t>(ramp_counter) << 14;
  stored.azimuth_idx = point.azimuth_idx;
  stored.elevation_idx = point.elevation_idx;
  stored.drop_reason = point.drop_reason;
  stored.combine_method = point.combine_method;
  return stored;
}

}  // namespace

Result<FrameAssemblerConfig> frame_assembler_config_from_json(const json_config::JsonNode& node) {
  const auto section = json_config::JsonSection::open(node, "FrameAssemblerConfig", kKeys);
  if (!section) return std::unexpected(section.error());
  FrameAssemblerConfig config;
  // A read error is returned in place of the config.
  if (auto read = section->read("diagnostic_mode", config.diagnostic_mode); !read) {
    return std::unexpected(read.error());
  }
  return config;
}

FrameAssembler::FrameAssembler(bool diagnostic_mode, std::shared_ptr<const SharedTimeSync> time_sync)
    : diagnostic_mode_(diagnostic_mode), time_sync_(std::move(time_sync)) {}

FrameAssembler::~FrameAssembler() {
  QLOG_INFO("FrameAssembler shutting down");
  QLOG_INFO("  Total frames assembled: {}", frames_published_);
  QLOG_INFO("  Total points assembled: {}", points_published_);
}

void FrameAssembler::process(const PointsStreamMessage& message, SubscriberList& subscribers) {
  if (const auto* block = std::get_if<quelto_types::PointsBlock>(&message)) {
    add_block(*block);
  } else if (const auto* end = std::get_if<EndOfFrame>(&message)) {
    // An EndOfFrame that arrives with no frame open publishes nothing.
    publish_frame(end->frame_index, end->dropped_ramps, subscribers);
  } else if (std::holds_alternative<stelor_dsp::PeakPairBlock>(message)) {
    // This message is logged and otherwise dropped.
    QLOG_ERROR("FrameAssembler received unexpected PeakPairBlock — should have been converted upstream");
  }
}

void FrameAssembler::start_frame(const quelto_types::SensorStateRawV1& snapshot,
                                 const stelor_interface_contract::Timestamp& time) {
  meta_.sensor_state = snapshot;
  meta_.provenance = quelto_types::StateProvenance::Carried;
  // The sensor's time as received may be impossible (seconds beyond i64,
  // nanoseconds beyond a second); its readers clamp it.
  meta_.timestamp_seconds = time.seconds();
  meta_.timestamp_nanoseconds = time.nanoseconds();
  in_progress_ = true;
}

void FrameAssembler::add_block(const quelto_types::PointsBlock& block) {
  // A frame starts at its first block rather than at a heartbeat, so it carries whatever snapshot
  // set_latest_snapshot() stored last.
  if (!in_progress_) {
    start_frame(latest_snapshot_,
                stelor_interface_contract::Timestamp(block.timestamp_seconds, block.timestamp_nanoseconds));
    // Taken as late as possible, so that the last frame has had a frame's
    // time to come back.
    points_ = storage_->take();
    // The estimate is the size of the last non-empty frame, so a frame of similar size fills the
    // vector without reallocating.
    points_.reserve(points_estimate_);
  }
  for (const auto& point : block.points) {
    // Invalid points are kept only in diagnostic mode, each with its drop reason.
    if (diagnostic_mode_ || point.drop_reason == quelto_types::kValidPoint) {
      points_.push_back(stored_point(point, block.ramp_counter));
    }
  }
}

void FrameAssembler::publish_frame(std::uint32_t frame_index, std::uint16_t dropped_ramps,
                                   SubscriberList& subscribers) {
  if (!in_progress_) return;
  meta_.frame_index = frame_index;
  // The state age comes from the published frame index and the total frame count in the carried
  // snapshot.
  meta_.host_state.set_state_age_frames(
      quelto_types::state_age_frames(frame_index, meta_.sensor_state.total_frame_count()));
  meta_.host_state.set_dropped_ramps(dropped_ramps);
  meta_.host_state.stamp_time_sync(time_sync_->read());
  ++frames_published_;
  points_published_ += points_.size();
  QLOG_TRACE("Frame {} assembled: {} points", frame_index, points_.size());

  // Empty frames, such as state-only ones, leave the estimate unchanged.
  if (!points_.empty()) points_estimate_ = points_.size();  // the next frame is most likely as large
  auto frame = PointStoragePool::share(storage_, quelto_types::QueltoFrame(std::move(meta_), std::move(points_)));
  // meta_ is reset after its move, so the next frame starts from default metadata.
  meta_ = quelto_types::FrameMeta{};
  in_progress_ = false;
  deliver(frame, subscribers);
}

void FrameAssembler::publish_state_only_frame(const quelto_types::SensorStateRawV1& snapshot,
                                              SubscriberList& subscribers) {
  // Skipping prevents the frame being built from taking this snapshot and being published early.
  if (in_progress_) {
    QLOG_DEBUG("State-only frame skipped: a frame is still accumulating");
    return;
  }
  start_frame(snapshot, snapshot.dsp_header_time());
  // The frame index is the snapshot's total frame count cut to 32 bits, and no dropped ramps are
  // reported.
  publish_frame(static_cast<std::uint32_t>(snapshot.total_frame_count()), 0, subscribers);
}

}  // namespace quelto::stelor_pipeline
