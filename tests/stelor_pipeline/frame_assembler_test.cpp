/*
 * Tests FrameAssembler: PointsBlock messages accumulate until an EndOfFrame publishes them as one
 * SharedFrame to every subscriber in a SubscriberList. The fixture keeps one buffered subscription
 * of capacity 4 and drains it through frames(). The tests check which points are kept in normal
 * and diagnostic mode, the stamping from the latest snapshot, the host time sync and the ramp
 * counter, state-only frames, clamping of impossible sensor times, storage reuse of released
 * frames, per-subscriber queue limits and the JSON config parser.
 */
#include "stelor_pipeline/frame_assembler.h"

#include <gtest/gtest.h>

#include <limits>

#include "json_config/strict_json.h"
#include "logging_utils/log_capture.h"

namespace quelto::stelor_pipeline {
namespace {

using logging_utils::Level;

// Eight points, one per channel; channels from invalid_from_channel upward get drop_reason 51, the
// rest drop_reason 1, so block(64, 6) gives 6 valid points.
quelto_types::PointsBlock block(std::uint16_t ramp_counter, std::uint8_t invalid_from_channel) {
  quelto_types::PointsBlock points;
  points.timestamp_seconds = 1'700'000'000;
  points.timestamp_nanoseconds = 42;
  points.ramp_counter = ramp_counter;
  for (std::uint8_t channel = 0; channel < 8; ++channel) {
    auto& point = points.points[channel];
    point.range_m = 10.0f + channel;
    // The elevation index steps by 32 per channel, so channel 7 gives 224.
    point.elevation_idx = static_cast<std::uint8_t>(32 * channel);
    // The azimuth index is the ramp counter / 32: 128 gives 4 and 192 gives 6.
    point.azimuth_idx = ramp_counter / 32;
    point.combine_method = 11;
    point.drop_reason = channel >= invalid_from_channel ? 51 : 1;
  }
  return points;
}

class AssemblerTest : public ::testing::Test {
 protected:
  AssemblerTest() {
    // Capacity 4 is enough to hold every frame any single test publishes before frames() drains
    // it.
    auto [sender, subscription] = *new_buffered(4);
    subscribers_.push_back(std::move(sender));
    subscription_.emplace(std::move(subscription));
    // A total frame count of 100 is what the age and frame-index checks below are measured
    // against.
    snapshot_.set_total_frame_count(100);
    snapshot_.set_identity(4, 5);
  }
  std::vector<SharedFrame> frames() {
    std::vector<SharedFrame> all;
    while (auto frame = subscription_->try_recv()) all.push_back(*frame);
    return all;
  }

  std::shared_ptr<SharedTimeSync> time_sync_ = std::make_shared<SharedTimeSync>();
  quelto_types::SensorStateRawV1 snapshot_;
  SubscriberList subscribers_;
  std::optional<FrameSubscription> subscription_;
  logging_utils::LogCapture capture_;
};

TEST_F(AssemblerTest, ValidPointsOnlyStampedWithStateAndHostContext) {
  quelto_types::TimeSyncState sync;
  sync.valid = true;
  sync.offset_ns = -250;
  // 5e9 ns is beyond the 32-bit range, and the host state shows it saturated at 4294967295.
  sync.jitter_ns = 5'000'000'000;
  time_sync_->write(sync);
  {
    FrameAssembler assembler(false, time_sync_);
    assembler.set_latest_snapshot(snapshot_);
    assembler.process(block(64, 6), subscribers_);
    assembler.process(block(66, 8), subscribers_);
    assembler.process(EndOfFrame{103, 7}, subscribers_);
    const auto published = frames();
    ASSERT_EQ(published.size(), 1u);
    const auto& frame = *published[0];
    // 6 valid points from block 64 plus all 8 of block 66 gives 14; the dropped two are left out
    // in normal mode.
    EXPECT_EQ(frame.n_points(), 14u);
    EXPECT_EQ(frame.n_valid_points(), 14u);
    EXPECT_EQ(frame.frame_index(), 103u);
    EXPECT_EQ(frame.timestamp_seconds(), 1'700'000'000);
    EXPECT_EQ(frame.timestamp_nanoseconds(), 42u);
    EXPECT_TRUE(frame.carries_state());
    EXPECT_EQ(frame.device_id(), "STL-30-005");
    const auto host = *frame.host_state();
    // The frame index 103 minus the snapshot's frame count 100 gives 3.
    EXPECT_EQ(host.state_age_frames, 3);
    EXPECT_EQ(host.dropped_ramps, 7);
    EXPECT_TRUE(host.sync_valid);
    EXPECT_EQ(host.sync_offset_ns, -250);
    EXPECT_EQ(host.sync_jitter_ns, 4294967295u);
    // A point's time is its ramp counter × 16384 ns, so ramp 64 gives 1048576.
    EXPECT_EQ(frame.points()[0].timestamp_nanosecs, 64u * 16384u);
    EXPECT_EQ(frame.points()[6].timestamp_nanosecs, 66u * 16384u);
    // Index 6 is the first point of the second block, which is channel 0 with range 10 m.
    EXPECT_EQ(frame.points()[6].range_m, 10.0f);
    EXPECT_EQ(frame.points()[13].elevation_idx, 7 * 32);
    EXPECT_EQ(frame.points()[13].user_data, 0);
    EXPECT_EQ(assembler.points_published(), 14u);
  }
  EXPECT_EQ(capture_.count(Level::Info, "FrameAssembler shutting down"), 1u);
  EXPECT_EQ(capture_.count(Level::Info, "  Total frames assembled: 1"), 1u);
  EXPECT_EQ(capture_.count(Level::Info, "  Total points assembled: 14"), 1u);
}

// A frame released before the next one is published lends that frame its
// storage; a frame still held keeps its points untouched.
TEST_F(AssemblerTest, ReleasedFramesLendTheirStorageAndHeldFramesKeepTheirPoints) {
  FrameAssembler assembler(false, time_sync_);
  assembler.set_latest_snapshot(snapshot_);
  const auto publish = [&](std::uint16_t ramp_counter, std::uint32_t frame_index) {
    assembler.process(block(ramp_counter, 8), subscribers_);
    assembler.process(EndOfFrame{frame_index, 0}, subscribers_);
    auto published = frames();
    EXPECT_EQ(published.size(), 1u);
    return published.at(0);
  };
  auto first = publish(64, 101);
  const quelto_types::PointDataV1* first_storage = first->points().data();
  // Released before the next publish, so its storage is free for the second frame to reuse.
  first.reset();
  const auto second = publish(128, 102);
  EXPECT_EQ(second->points().data(), first_storage);
  const auto third = publish(192, 103);
  // The second frame is still held here, so the third one needs new storage.
  EXPECT_NE(third->points().data(), second->points().data());
  ASSERT_EQ(second->n_points(), 8u);
  // Checks that publishing the third frame left the held second frame's points untouched.
  for (const auto& point : second->points()) EXPECT_EQ(point.azimuth_idx, 4u);
  for (const auto& point : third->points()) EXPECT_EQ(point.azimuth_idx, 6u);
}

TEST_F(AssemblerTest, DiagnosticModeKeepsDroppedPoints) {
  FrameAssembler assembler(true, time_sync_);
  assembler.process(block(0, 6), subscribers_);
  assembler.process(EndOfFrame{1, 0}, subscribers_);
  const auto published = frames();
  ASSERT_EQ(published.size(), 1u);
  // Diagnostic mode keeps all 8 points and still counts only the 6 with a valid drop reason.
  EXPECT_EQ(published[0]->n_points(), 8u);
  EXPECT_EQ(published[0]->n_valid_points(), 6u);
  EXPECT_EQ(published[0]->points()[7].drop_reason, 51);
}

TEST_F(AssemblerTest, FramesWithoutValidPointsArePublishedButEmptyEndsAreNot) {
  FrameAssembler assembler(false, time_sync_);
  // An end with nothing accumulated publishes no frame at all.
  assembler.process(EndOfFrame{1, 0}, subscribers_);
  EXPECT_TRUE(frames().empty());
  assembler.process(block(0, 0), subscribers_);
  assembler.process(Gap{3}, subscribers_);
  // The block had points, even though all were dropped, so this end publishes a frame with 0
  // points.
  assembler.process(EndOfFrame{2, 0}, subscribers_);
  const auto published = frames();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]->n_points(), 0u);
  assembler.process(EndOfFrame{3, 0}, subscribers_);
  EXPECT_TRUE(frames().empty());
  // A PeakPairBlock at this stage is logged as an error rather than published.
  assembler.process(stelor_dsp::PeakPairBlock{}, subscribers_);
  EXPECT_EQ(capture_.count(Level::Error, "FrameAssembler received unexpected PeakPairBlock"), 1u);
}

TEST_F(AssemblerTest, StateOnlyFramesCarryTheSnapshotUnlessAFrameIsAccumulating) {
  FrameAssembler assembler(false, time_sync_);
  snapshot_.set_dsp_header_time(stelor_interface_contract::Timestamp(1'700'000'123, 9));
  assembler.publish_state_only_frame(snapshot_, subscribers_);
  auto published = frames();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]->n_points(), 0u);
  EXPECT_TRUE(published[0]->carries_state());
  // A state-only frame takes its index from the snapshot's frame count and its time from the DSP
  // header time, with age 0.
  EXPECT_EQ(published[0]->frame_index(), 100u);
  EXPECT_EQ(published[0]->timestamp_seconds(), 1'700'000'123);
  EXPECT_EQ(published[0]->timestamp_nanoseconds(), 9u);
  EXPECT_EQ(published[0]->host_state()->state_age_frames, 0);

  assembler.process(block(0, 8), subscribers_);
  // A block is still accumulating, so the state-only frame is skipped rather than published.
  assembler.publish_state_only_frame(snapshot_, subscribers_);
  EXPECT_TRUE(frames().empty());
  EXPECT_EQ(capture_.count(Level::Debug, "State-only frame skipped: a frame is still accumulating"), 1u);
}

TEST_F(AssemblerTest, ImpossibleSensorTimesAreClampedForEveryKindOfFrame) {
  struct Case {
    std::uint64_t seconds;
    std::uint32_t nanoseconds;
    std::int64_t frame_seconds;
    std::uint32_t frame_nanoseconds;
  };
  constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
  // Nanoseconds beyond 999999999 are clamped to it, and seconds at or above 2^63 become the
  // largest int64.
  const Case cases[] = {
      {1'700'000'000, 999'999'999, 1'700'000'000, 999'999'999},
      {1'700'000'000, 1'500'000'000, 1'700'000'000, 999'999'999},
      {std::uint64_t{1} << 63, 7, kLatest, 7},
      {std::numeric_limits<std::uint64_t>::max(), 4'294'967'295u, kLatest, 999'999'999},
  };
  FrameAssembler assembler(false, time_sync_);
  for (const Case& c : cases) {
    auto points = block(0, 8);
    points.timestamp_seconds = c.seconds;
    points.timestamp_nanoseconds = c.nanoseconds;
    assembler.process(points, subscribers_);
    assembler.process(EndOfFrame{1, 0}, subscribers_);
    snapshot_.set_dsp_header_time(stelor_interface_contract::Timestamp(c.seconds, c.nanoseconds));
    assembler.publish_state_only_frame(snapshot_, subscribers_);
    const auto published = frames();
    // Each case publishes one points frame and one state-only frame, and both must be clamped
    // alike.
    ASSERT_EQ(published.size(), 2u);
    for (const auto& frame : published) {
      EXPECT_EQ(frame->timestamp_seconds(), c.frame_seconds) << c.seconds;
      EXPECT_EQ(frame->timestamp_nanoseconds(), c.frame_nanoseconds) << c.nanoseconds;
    }
  }
}

TEST_F(AssemblerTest, SubscribersLoseFramesOnlyToTheirOwnFullQueue) {
  // A capacity of 1 holds only the first frame; the later two are dropped for this subscriber
  // alone.
  auto [small_sender, small] = *new_buffered(1);
  subscribers_.push_back(std::move(small_sender));
  FrameAssembler assembler(false, time_sync_);
  for (std::uint32_t index = 0; index < 3; ++index) {
    assembler.process(block(0, 8), subscribers_);
    assembler.process(EndOfFrame{index, 0}, subscribers_);
  }
  EXPECT_EQ(frames().size(), 3u);
  EXPECT_EQ(small.try_recv().value()->frame_index(), 0u);
  EXPECT_FALSE(small.try_recv().has_value());
  EXPECT_EQ(small.frames_dropped(), 2u);
  EXPECT_EQ(small.frames_taken(), 1u);
  EXPECT_EQ(capture_.count(Level::Warn, "FrameSubscription: buffer full, dropping frame"), 2u);

  // Dropping the receiving end makes the assembler remove its sender on the next publish.
  subscription_.reset();
  assembler.process(block(0, 8), subscribers_);
  assembler.process(EndOfFrame{9, 0}, subscribers_);
  EXPECT_EQ(subscribers_.size(), 1u);  // the dropped subscription is gone
  EXPECT_EQ(new_buffered(0).error().to_string(), "Buffered capacity must be > 0");
}

TEST(FrameAssemblerConfig, Json) {
  const auto config = frame_assembler_config_from_json(*json_config::parse_strict(R"({"diagnostic_mode": true})"));
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(config->diagnostic_mode);
  // Duplicate fields are rejected by the parser, and the error names the field's position.
  EXPECT_EQ(json_config::parse_strict(R"({"diagnostic_mode": true, "diagnostic_mode": false})").error().to_string(),
            "duplicate field `diagnostic_mode` at line 1, column 43");
  // An unknown field makes the config conversion fail.
  EXPECT_FALSE(frame_assembler_config_from_json(*json_config::parse_strict(R"({"debug": true})")).has_value());
}

}  // namespace
}  // namespace quelto::stelor_pipeline
