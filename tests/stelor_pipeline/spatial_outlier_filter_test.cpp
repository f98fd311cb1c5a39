#include "stelor_pipeline/spatial_outlier_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "logging_utils/log_capture.h"
#include "stelor_dsp/dsp_constants.h"

namespace quelto::stelor_pipeline {
namespace {

using logging_utils::Level;

// Ramp pair `pair` (16 per column): eight valid points at `range`, Doppler 0.
quelto_types::PointsBlock points_block(std::uint16_t pair, float range, std::uint8_t method = 11) {
  quelto_types::PointsBlock block;
  block.ramp_counter = static_cast<std::uint16_t>(2 * pair);
  for (std::uint8_t channel = 0; channel < 8; ++channel) {
    auto& point = block.points[channel];
    point.range_m = range;
    point.azimuth_idx = static_cast<std::uint16_t>(pair / 16);
    point.elevation_idx = static_cast<std::uint8_t>(2 * (pair % 16) + 32 * channel);
    point.drop_reason = 1;
    point.combine_method = method;
  }
  return block;
}

class FilterTest : public ::testing::Test {
 protected:
  // Feeds the blocks and returns the points of the block judged last.
  std::array<quelto_types::InternalPoint, 8> judge(
      SpatialOutlierFilter& filter, const std::vector<std::optional<quelto_types::PointsBlock>>& blocks) {
    std::optional<quelto_types::PointsBlock> last;
    for (const auto& block : blocks) {
      const auto out = block ? filter.process(*block) : filter.process(Gap{1});
      for (const auto& message : out) last = std::get<quelto_types::PointsBlock>(message);
    }
    EXPECT_TRUE(last.has_value());
    return last->points;
  }
  std::vector<std::optional<quelto_types::PointsBlock>> wall(float range, std::uint8_t method = 11) {
    std::vector<std::optional<quelto_types::PointsBlock>> blocks;
    for (std::uint16_t pair = 0; pair < 37; ++pair) blocks.push_back(points_block(pair, range, method));
    return blocks;
  }

  SpatialOutlierConfig config_;
  RdOutlierConfig tolerances_;
  logging_utils::LogCapture capture_;
};

TEST(RdOutlierConfig, TolerancesGrowLinearlyWithRange) {
  const RdOutlierConfig config;
  const std::tuple<float, float, float> cases[] = {{0.0f, 0.1f, 0.08f}, {150.0f, 0.4f, 0.2f}, {300.0f, 0.7f, 0.32f}};
  for (const auto& [range, range_tolerance, doppler_tolerance] : cases) {
    const auto [r, d] = config.tolerances_at(range);
    EXPECT_FLOAT_EQ(r, range_tolerance);
    EXPECT_FLOAT_EQ(d, doppler_tolerance);
  }
}

TEST(RdOutlierConfig, Validation) {
  RdOutlierConfig config;
  config.doppler_thresh_max_mps = 0.0f;
  EXPECT_EQ(config.validate().error().to_string(), "rd_outlier.doppler_thresh_max_mps must be finite and > 0, got 0");
  config = {};
  config.range_thresh_max_m = 0.05f;
  EXPECT_EQ(config.validate().error().to_string(),
            "rd_outlier.range_thresh_max_m (0.05) must be >= range_thresh_min_m (0.1)");
  config = {};
  config.doppler_thresh_min_mps = 0.3f;
  EXPECT_EQ(config.validate().error().to_string(),
            "rd_outlier.doppler_thresh_max_mps (0.2) must be >= doppler_thresh_min_mps (0.3)");
  SpatialOutlierConfig spatial;
  spatial.support_threshold = -1.0f;
  EXPECT_EQ(spatial.validate().error().to_string(), "spatial_filter.support_threshold must be finite and >= 0, got -1");
  spatial = {};
  spatial.min_valid_neighbors = 15;
  EXPECT_EQ(spatial.validate().error().to_string(),
            "spatial_filter.min_valid_neighbors (15) exceeds the maximum reachable neighbor count (14); every point "
            "would be rejected");
  spatial.enabled = false;
  EXPECT_TRUE(spatial.validate().has_value());
}

TEST_F(FilterTest, ASurfaceIsKeptAndAnIsolatedPointDropped) {
  SpatialOutlierFilter filter(config_, tolerances_);
  auto blocks = wall(20.0f);
  blocks[18]->points[4].range_m = 35.0f;
  const auto points = judge(filter, blocks);
  EXPECT_EQ(points[0].drop_reason, 1);
  EXPECT_EQ(points[4].drop_reason, stelor_dsp::drop::kIsolated);
  EXPECT_EQ(filter.counters().rejected_cluster, 1u);
}

TEST_F(FilterTest, NeighboursCountWithinFourElevationStepsAndOneColumn) {
  config_.point_cluster_size = 0;
  // One neighbour in a slot the filter looks at, holding the points of line
  // 0 (4 elevation steps from the centre's line 2) or of line 15 (26 steps).
  for (const auto& [neighbour_pair, kept] : {std::pair{std::uint16_t{16}, true}, std::pair{std::uint16_t{15}, false}}) {
    SpatialOutlierFilter filter(config_, tolerances_);
    std::vector<std::optional<quelto_types::PointsBlock>> blocks(37);
    blocks[18] = points_block(18, 20.0f);
    blocks[4] = points_block(neighbour_pair, 20.0f);
    const auto points = judge(filter, blocks);
    EXPECT_EQ(points[0].drop_reason == 1, kept) << neighbour_pair;
  }
  // Two columns away (possible after a gap) contributes nothing.
  SpatialOutlierFilter filter(config_, tolerances_);
  std::vector<std::optional<quelto_types::PointsBlock>> blocks(37);
  blocks[18] = points_block(18, 20.0f);
  blocks[17] = points_block(18 + 32, 20.0f);
  EXPECT_EQ(judge(filter, blocks)[0].drop_reason, stelor_dsp::drop::kIsolated);
}

TEST_F(FilterTest, ConfidenceSupportByCombineMethod) {
  config_.min_valid_neighbors = 0;
  config_.point_cluster_size = 0;
  const std::pair<std::uint8_t, std::uint8_t> alone[] = {
      {12, 1}, {10, 1}, {14, stelor_dsp::drop::kUnsupported}, {11, stelor_dsp::drop::kUnsupported}};
  for (const auto& [method, code] : alone) {
    SpatialOutlierFilter filter(config_, tolerances_);
    std::vector<std::optional<quelto_types::PointsBlock>> blocks(37);
    blocks[18] = points_block(18, 20.0f, method);
    EXPECT_EQ(judge(filter, blocks)[0].drop_reason, code) << int{method};
  }
  // Method 11 (0.5) is kept with Doppler-close neighbours worth 0.5 together.
  SpatialOutlierFilter filter(config_, tolerances_);
  std::vector<std::optional<quelto_types::PointsBlock>> blocks(37);
  blocks[18] = points_block(18, 20.0f, 11);
  blocks[17] = points_block(17, 20.0f, 13);
  blocks[19] = points_block(19, 20.0f, 13);
  EXPECT_EQ(judge(filter, blocks)[0].drop_reason, 1);
}

// The filter adds support in its own order and stops early: right only while
// every confidence is 0 or a power of two no finer than 1/16 (sums exact)
// and none is negative (sums only grow).
TEST(PointConfidence, EverySumOfSupportIsExact) {
  for (int method = 0; method < 256; ++method) {
    const float confidence = point_confidence(static_cast<std::uint8_t>(method));
    EXPECT_GE(confidence, 0.0f) << method;
    EXPECT_LE(confidence, 1.0f) << method;
    const float sixteenths = confidence * 16.0f;
    EXPECT_EQ(sixteenths, std::floor(sixteenths)) << method;
    if (confidence > 0.0f) {
      EXPECT_EQ(std::exp2(std::round(std::log2(confidence))), confidence) << method;
    }
  }
  // 112 samples of 1/16 and of 1: both exact.
  float small = 0.0f;
  float large = 0.0f;
  for (int sample = 0; sample < 112; ++sample) {
    small += point_confidence(14);
    large += point_confidence(12);
  }
  EXPECT_EQ(small, 7.0f);
  EXPECT_EQ(large, 112.0f);
}

TEST_F(FilterTest, ElevationReachAcrossTheChannelBands) {
  // A centre point and one neighbour point, elevation steps apart; the
  // channels' bands are 32 steps wide and a point may reach into the next.
  config_.point_cluster_size = 0;
  struct Case {
    std::uint8_t centre;
    std::uint8_t neighbour;
    bool counts;
  };
  const Case cases[] = {
      {30, 34, true},  {30, 35, false}, {28, 32, true},   {27, 32, false},   {32, 28, true},
      {33, 28, false}, {35, 31, true},  {254, 250, true}, {250, 255, false}, {0, 4, true},
  };
  for (const Case& c : cases) {
    SpatialOutlierFilter filter(config_, tolerances_);
    std::vector<std::optional<quelto_types::PointsBlock>> blocks(37);
    blocks[18] = points_block(18, 20.0f);
    blocks[17] = points_block(17, 20.0f);
    for (auto* block : {&*blocks[17], &*blocks[18]}) {
      for (auto& point : block->points) point.drop_reason = stelor_dsp::drop::kIsolated;
    }
    blocks[18]->points[0].drop_reason = 1;
    blocks[18]->points[0].elevation_idx = c.centre;
    blocks[17]->points[5].drop_reason = 1;
    blocks[17]->points[5].elevation_idx = c.neighbour;
    EXPECT_EQ(judge(filter, blocks)[0].drop_reason == 1, c.counts) << int{c.centre} << " and " << int{c.neighbour};
  }
}

TEST_F(FilterTest, ABandWeighsOnlyItsFirstSixteenSamplesInNeighbourOrder) {
  // Elevation lines past the last channel's (a hostile line index) put every
  // point in the top band: its first sixteen samples come from the first two
  // neighbours (slots 17 and 19). Range-far samples there hide the close ones
  // of the later neighbours; one close sample among the sixteen suffices.
  for (const auto& [far_in_second, kept] : {std::pair{8, false}, std::pair{7, true}}) {
    SpatialOutlierFilter filter(config_, tolerances_);
    auto blocks = wall(20.0f);
    for (auto& block : blocks) {
      for (auto& point : block->points) point.elevation_idx = 250;
    }
    for (auto& point : blocks[17]->points) point.range_m = 50.0f;
    for (int channel = 0; channel < far_in_second; ++channel) blocks[19]->points[channel].range_m = 50.0f;
    EXPECT_EQ(judge(filter, blocks)[0].drop_reason == 1, kept) << far_in_second;
  }
}

TEST_F(FilterTest, DisabledFilterPassesBlocksAndCountsThemValid) {
  config_.enabled = false;
  SpatialOutlierFilter filter(config_, tolerances_);
  std::vector<std::optional<quelto_types::PointsBlock>> blocks(37);
  blocks[18] = points_block(18, 20.0f);
  blocks[18]->points[3].drop_reason = 31;
  const auto points = judge(filter, blocks);
  EXPECT_EQ(points[0].drop_reason, 1);
  EXPECT_EQ(points[3].drop_reason, 31);
  EXPECT_EQ(filter.counters().validated, 7u);
}

TEST_F(FilterTest, GapsAndFrameEnds) {
  {
    SpatialOutlierFilter filter(config_, tolerances_);
    for (std::uint16_t pair = 0; pair < 5; ++pair) filter.process(points_block(pair, 20.0f));
    const auto gap_out = filter.process(Gap{50});
    EXPECT_EQ(gap_out.size(), 5u);  // the waiting blocks; the gap itself stops here
    for (const auto& message : gap_out) EXPECT_TRUE(std::holds_alternative<quelto_types::PointsBlock>(message));
    EXPECT_EQ(filter.counters().dropped_blocks, 50u);

    for (std::uint16_t pair = 0; pair < 3; ++pair) filter.process(points_block(pair, 20.0f));
    const auto end = filter.process(EndOfFrame{7, 0});
    ASSERT_EQ(end.size(), 4u);
    EXPECT_EQ(std::get<EndOfFrame>(end[3]).frame_index, 7u);
  }
  EXPECT_EQ(capture_.count(Level::Info, "SpatialOutlierFilter shutting down"), 1u);
  EXPECT_EQ(capture_.count(Level::Warn, "  Dropped blocks (from upstream): 50"), 1u);
  EXPECT_EQ(capture_.count(Level::Info, "  Points validated: "), 1u);
}

}  // namespace
}  // namespace quelto::stelor_pipeline
