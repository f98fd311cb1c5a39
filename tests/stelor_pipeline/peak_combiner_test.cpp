/*
 * These tests check that PeakCombiner turns PeakPairBlock messages into PointsBlocks, judging each
 * block against a window of neighbouring blocks. The fixture builds synthetic ramp pairs in which
 * every channel sees one surface at a chosen range and Doppler. It feeds them through process and
 * keeps only the PointsBlock outputs. Output lags input by 18 blocks, so feeding 37 pairs makes
 * pair 18, with 18 neighbours on each side, the last block emitted. Gap and EndOfFrame inputs
 * flush the blocks still waiting and empty the window.
 */
#include "stelor_pipeline/peak_combiner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "logging_utils/log_capture.h"
#include "stelor_dsp/dsp_constants.h"

namespace quelto::stelor_pipeline {
namespace {

using logging_utils::Level;
using stelor_dsp::PeakPairBlock;
using stelor_dsp::ProcessedPeak;

constexpr float kBandwidth = 1e9f;
// Hertz of beat per metre of range. With kBandwidth at 1e9 this is about 407 kHz per metre, so 25
// m gives about 10.18 MHz and 3 m about 1.22 MHz.
constexpr float kMetresToHz = 2.0f * kBandwidth / 4911.7993f;

// The beat frequencies of a surface at `range` moving at `doppler`.
float up_beat(float range, float doppler) { return range * kMetresToHz + doppler * 1290322.625f; }
// The range term flips sign between up and down while the Doppler term does not. So up minus down
// isolates range, and (up + down)/2 times 7.75e-7 recovers Doppler, as the median test relies on.
float down_beat(float range, float doppler) { return -range * kMetresToHz + doppler * 1290322.625f; }

// The ramp pair `pair` of a frame (16 pairs per column) seeing, on every
// channel, a surface at `range` moving at `doppler`.
PeakPairBlock surface_block(std::uint16_t pair, float range, float doppler = 0.0f) {
  PeakPairBlock block;
  // Up ramps take even counters and down ramps odd ones. Pair 18, for example, becomes ramps 36
  // and 37.
  const auto ramp = static_cast<std::uint16_t>(2 * pair);
  stelor_interface_contract::PeaksMessage up;
  up.set_ramp_counter(ramp);
  up.set_chirp_direction(0);
  up.set_line_index(static_cast<std::uint8_t>(pair % 16));
  auto down = up;
  down.set_ramp_counter(ramp + 1);
  down.set_chirp_direction(1);
  block.up_message = up;
  block.down_message = down;
  block.ramp_counter = ramp;
  // Pair 18 gives azimuth_idx 1, elevation_base 4 and line_index 2.
  block.azimuth_idx = static_cast<std::uint16_t>(pair / 16);
  block.elevation_base = static_cast<std::uint8_t>(2 * (pair % 16));
  // Pair 0 therefore carries timestamp 1000, which the lag test checks on the first emitted block.
  block.timestamp_seconds = 1000 + pair;
  for (std::size_t channel = 0; channel < 8; ++channel) {
    // Every channel gets the same beat, so each one is confirmed by every neighbour. The final 1
    // is the drop_reason the tests expect of kept points.
    block.up_peaks[channel] = {up_beat(range, doppler), 1000.0f, 1.0f, 1};
    block.down_peaks[channel] = {down_beat(range, doppler), 1000.0f, 1.0f, 1};
  }
  return block;
}

class CombinerTest : public ::testing::Test {
 protected:
  CombinerTest() {
    state_ = quelto_types::SensorState::from_raw(quelto_types::SensorStateRawV1{});
    // The helpers derive beats from kBandwidth, so the state's bandwidth must match for ranges to
    // come back as 25 m rather than a scaled value.
    state_.calibration.chirp_bandwidth_hz = kBandwidth;
  }
  PointContext context() const { return {params_, state_, lut_, terms_}; }
  std::vector<quelto_types::PointsBlock> feed(PeakCombiner& combiner, const PointsStreamMessage& message) {
    std::vector<quelto_types::PointsBlock> blocks;
    // process can return several outputs per input. Gap and EndOfFrame entries are discarded here,
    // so callers that need them call process directly.
    for (const auto& out : combiner.process(message, context())) {
      if (const auto* block = std::get_if<quelto_types::PointsBlock>(&out)) blocks.push_back(*block);
    }
    return blocks;
  }
  // Feeds 37 blocks around a centre (pair 18) and returns the centre's points.
  std::array<quelto_types::InternalPoint, 8> centre_points(PeakCombiner& combiner, std::vector<PeakPairBlock> blocks) {
    std::vector<quelto_types::PointsBlock> out;
    for (auto& block : blocks) {
      for (auto& produced : feed(combiner, block)) out.push_back(produced);
    }
    EXPECT_FALSE(out.empty());
    return out.back().points;  // pair 18, judged with all 36 others in the window
  }
  std::vector<PeakPairBlock> surface(float range, float doppler = 0.0f) {
    std::vector<PeakPairBlock> blocks;
    // Pairs 0 to 36 put the centre, pair 18, exactly 18 pairs from each end.
    for (std::uint16_t pair = 0; pair < 37; ++pair) blocks.push_back(surface_block(pair, range, doppler));
    return blocks;
  }

  stelor_dsp::PeakCombineConfig config_;
  RdOutlierConfig tolerances_;
  quelto_types::SensorState state_;
  stelor_dsp::DspParams params_;
  stelor_dsp::MirrorVelocityLut lut_;
  stelor_dsp::MirrorDopplerTerms terms_;
  logging_utils::LogCapture capture_;
};

TEST_F(CombinerTest, OutputLagsEighteenBlocksAndFrameEndsFlush) {
  PeakCombiner combiner(config_, tolerances_);
  // Pairs 0 to 17 only fill the window. The 19th input releases pair 0 (ramp 0, timestamp 1000).
  for (std::uint16_t pair = 0; pair < 18; ++pair) EXPECT_TRUE(feed(combiner, surface_block(pair, 10.0f)).empty());
  const auto first = feed(combiner, surface_block(18, 10.0f));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].ramp_counter, 0);
  EXPECT_EQ(first[0].timestamp_seconds, 1000u);

  PeakCombiner short_frame(config_, tolerances_);
  for (std::uint16_t pair = 0; pair < 5; ++pair) feed(short_frame, surface_block(pair, 10.0f));
  // With only 5 blocks waiting, the frame end emits all 5 (ramps 0, 2, 4, 6, 8) and then the
  // EndOfFrame itself, 6 outputs in all.
  const auto flushed = short_frame.process(EndOfFrame{3, 0}, context());
  ASSERT_EQ(flushed.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(std::get<quelto_types::PointsBlock>(flushed[i]).ramp_counter, 2 * i);
  EXPECT_EQ(std::get<EndOfFrame>(flushed[5]).frame_index, 3u);
  // The window was emptied: a new frame starts from scratch.
  EXPECT_TRUE(feed(short_frame, surface_block(0, 10.0f)).empty());
}

TEST_F(CombinerTest, GapsProcessWaitingBlocksThenSkipAhead) {
  PeakCombiner combiner(config_, tolerances_);
  for (std::uint16_t pair = 0; pair < 20; ++pair) feed(combiner, surface_block(pair, 10.0f));
  // Of 20 inputs, pairs 0 and 1 were already emitted, so 18 remain for the gap to flush ahead of
  // itself.
  const auto out = combiner.process(Gap{50}, context());
  ASSERT_EQ(out.size(), 19u);  // the 18 blocks still waiting, then the gap
  EXPECT_EQ(std::get<Gap>(out[18]).missing_pairs, 50);
  // The window restarts after a gap, so pair 45 is held like a first block.
  EXPECT_TRUE(feed(combiner, surface_block(45, 10.0f)).empty());
}

TEST_F(CombinerTest, ASurfaceConfirmedByItsNeighboursKeepsItsOwnPair) {
  PeakCombiner combiner(config_, tolerances_);
  // A Doppler of 1.5 m/s shifts both beats by the same amount. The combiner must still separate
  // range and Doppler exactly for every channel.
  const auto points = centre_points(combiner, surface(25.0f, 1.5f));
  for (const auto& point : points) {
    EXPECT_EQ(point.drop_reason, 1);
    EXPECT_EQ(point.combine_method, stelor_dsp::combine::kOwnPairConfirmed);
    EXPECT_NEAR(point.range_m, 25.0f, 1e-3f);
    EXPECT_NEAR(point.doppler_mps, 1.5f, 1e-4f);
  }
  // With outlier removal off, the same surface is labelled with a different combine_method even
  // though nothing is filtered out.
  config_.beat_outlier_removal = false;
  PeakCombiner unfiltered(config_, tolerances_);
  EXPECT_EQ(centre_points(unfiltered, surface(25.0f))[0].combine_method, stelor_dsp::combine::kOwnPairUnfiltered);
}

TEST_F(CombinerTest, AnUnconfirmedBeatIsRejected) {
  auto blocks = surface(25.0f);
  blocks[18].up_peaks[0].beat_hz = up_beat(40.0f, 0.0f);  // no neighbour sees 40 m
  blocks[18].down_peaks[0].beat_hz = down_beat(40.0f, 0.0f);
  PeakCombiner combiner(config_, tolerances_);
  const auto points = centre_points(combiner, blocks);
  EXPECT_EQ(points[0].drop_reason, stelor_dsp::drop::kTooFewInliers);
  EXPECT_EQ(points[0].combine_method, 0);
  EXPECT_EQ(points[1].drop_reason, 1);

  config_.beat_outlier_removal = false;  // no inlier requirement, no support needed
  PeakCombiner unfiltered(config_, tolerances_);
  const auto kept = centre_points(unfiltered, blocks);
  EXPECT_EQ(kept[0].drop_reason, 1);
  EXPECT_NEAR(kept[0].range_m, 40.0f, 1e-3f);
}

TEST_F(CombinerTest, AnInvalidPartnerIsReplacedByANeighboursDoppler) {
  auto blocks = surface(25.0f, 2.0f);
  // Code 16 invalidates channel 3's down partner, so its Doppler must come from neighbours. The up
  // beat is about 10.18 + 2.58 MHz, well above 5 MHz.
  blocks[18].down_peaks[3].drop_reason = 16;
  PeakCombiner combiner(config_, tolerances_);
  const auto point = centre_points(combiner, blocks)[3];
  EXPECT_EQ(point.drop_reason, 1);
  EXPECT_EQ(point.combine_method, stelor_dsp::combine::kNeighbourDopplerFar);  // the anchor beats above 5 MHz
  EXPECT_NEAR(point.doppler_mps, 2.0f, 1e-4f);
  EXPECT_NEAR(point.range_m, 25.0f, 1e-3f);

  // At 3 m and zero Doppler the anchor sits near 1.22 MHz, below 5 MHz, which selects the near
  // variant.
  auto near = surface(3.0f, 0.0f);  // about 1.2 MHz
  near[18].down_peaks[3].drop_reason = 16;
  PeakCombiner near_combiner(config_, tolerances_);
  EXPECT_EQ(centre_points(near_combiner, near)[3].combine_method, stelor_dsp::combine::kNeighbourDopplerNear);
}

TEST_F(CombinerTest, CandidatesComeOnlyFromConsistentPairs) {
  auto blocks = surface(25.0f, 2.0f);
  blocks[18].down_peaks[3].drop_reason = 16;
  // A down message with a line index that does not match its up message makes those neighbour
  // pairs unusable as Doppler candidates.
  for (const std::size_t slot : kNeighbourSlots) blocks[slot].down_message->set_line_index(99);
  PeakCombiner combiner(config_, tolerances_);
  // The up anchor finds no survivor (32); the retry anchors on the invalid
  // down peak and its code stands.
  EXPECT_EQ(centre_points(combiner, blocks)[3].drop_reason, 16);
  // The same combiner is reused: it still holds the earlier blocks, yet after 37 more inputs its
  // last output is again the new batch's pair 18. Channel 4's own down peak is valid, so it keeps
  // its pair.
  EXPECT_EQ(centre_points(combiner, blocks)[4].drop_reason, 1);
}

TEST_F(CombinerTest, TiesAnchorOnTheDownPeak) {
  auto blocks = surface(25.0f, 0.0f);
  // Neither centre peak of channel 2 has any inlier: n_up = n_down = 0, so the
  // first attempt anchors on the down peak, whose code (12) the placeholder
  // then carries; the retry with the up anchor ends as 31 and stands.
  blocks[18].up_peaks[2].beat_hz = up_beat(70.0f, 0.0f);
  blocks[18].down_peaks[2].drop_reason = 12;
  PeakCombiner combiner(config_, tolerances_);
  EXPECT_EQ(centre_points(combiner, blocks)[2].drop_reason, stelor_dsp::drop::kTooFewInliers);

  // A minimum cluster of 0 removes the inlier requirement that produced code 31 above, so the
  // result depends only on finding survivors.
  config_.cluster_min_size = 0;
  config_.beat_outlier_removal = true;
  PeakCombiner lenient(config_, tolerances_);
  // Down anchor first (code 12, worth a retry), then the up anchor: its own
  // partner is invalid and no neighbour sees 70 m, so no survivor.
  EXPECT_EQ(centre_points(lenient, blocks)[2].drop_reason, stelor_dsp::drop::kNoSurvivor);
}

TEST_F(CombinerTest, MedianOfFourSurvivorsPrefersTheSmallerDoppler) {
  // Channel 0 of the centre has an invalid partner; four neighbours confirm
  // its up beat and offer down beats at 10, 20, 30 and 40 kHz apart.
  const float base_down = down_beat(25.0f, 0.0f);
  for (const bool upper_slower : {false, true}) {
    std::vector<PeakPairBlock> blocks;
    for (std::uint16_t pair = 0; pair < 37; ++pair) {
      auto block = surface_block(pair, 25.0f);
      // Every down peak in every block is invalid. Only the four down peaks restored below can
      // supply channel 0's Doppler.
      for (std::size_t channel = 0; channel < 8; ++channel) block.down_peaks[channel].drop_reason = 16;
      block.up_peaks[0].drop_reason = 1;
      blocks.push_back(block);
    }
    blocks[18].down_peaks[0].drop_reason = 16;
    const std::size_t slots[] = {17, 19, 2, 34};
    const float offsets[] = {10e3f, 20e3f, 30e3f, 40e3f};
    for (std::size_t i = 0; i < 4; ++i) {
      auto& peak = blocks[slots[i]].down_peaks[0];
      peak = {base_down + offsets[i], 1000.0f, 1.0f, 1};
      // The up beat moves with the down beat so that Doppler = (up + down)/2.
      blocks[slots[i]].up_peaks[0].beat_hz = up_beat(25.0f, 0.0f) + (upper_slower && i == 2 ? -40e3f : 0.0f);
    }
    // The threshold of 100 kHz exceeds the largest 40 kHz offset, so all four neighbours count as
    // survivors.
    config_.beat_thresh_hz = 100e3f;
    PeakCombiner combiner(config_, tolerances_);
    const auto point = centre_points(combiner, blocks)[0];
    ASSERT_EQ(point.drop_reason, 1) << upper_slower;
    const float expected_down = base_down + (upper_slower ? 30e3f : 20e3f);
    const float up_of_chosen = up_beat(25.0f, 0.0f) + (upper_slower ? -40e3f : 0.0f);
    EXPECT_NEAR(point.doppler_mps, (up_of_chosen + expected_down) * 7.75e-7f * 0.5f, 1e-5f) << upper_slower;
  }
}

TEST_F(CombinerTest, AClusterNoBlockCanReachRejectsEveryValidAnchor) {
  // Requiring 15 members is more than any anchor in this window gathers, so even a perfectly
  // consistent surface is dropped on every channel.
  config_.cluster_min_size = 15;
  PeakCombiner combiner(config_, tolerances_);
  for (const auto& point : centre_points(combiner, surface(25.0f)))
    EXPECT_EQ(point.drop_reason, stelor_dsp::drop::kTooFewInliers);
}

TEST_F(CombinerTest, TwinOnlyPairsTheLiteralTwinsAndMarksIncompletePairs) {
  config_.twin_only = true;
  auto blocks = surface(25.0f, 1.0f);
  // In twin-only mode each up peak is paired with its own down peak without neighbour support, so
  // the unconfirmed 40 m beat is still kept.
  blocks[18].up_peaks[5].beat_hz = up_beat(40.0f, 1.0f);  // unconfirmed, but twins are not judged
  blocks[18].down_peaks[5].beat_hz = down_beat(40.0f, 1.0f);
  PeakCombiner combiner(config_, tolerances_);
  const auto points = centre_points(combiner, blocks);
  EXPECT_EQ(points[0].combine_method, stelor_dsp::combine::kLiteralTwin);
  EXPECT_NEAR(points[0].range_m, 25.0f, 1e-3f);
  EXPECT_NEAR(points[5].range_m, 40.0f, 1e-3f);
  EXPECT_EQ(points[5].drop_reason, 1);

  auto incomplete = surface(25.0f);
  // With no down message and kNoPeak on every down peak, each channel becomes a placeholder.
  // Channel 2 carries its up peak's own code instead.
  incomplete[18].down_message.reset();
  for (auto& peak : incomplete[18].down_peaks) peak = {0, 0, 0, stelor_dsp::drop::kNoPeak};
  incomplete[18].up_peaks[2].drop_reason = stelor_dsp::drop::kBinTooLow;
  PeakCombiner twin(config_, tolerances_);
  const auto placeholders = centre_points(twin, incomplete);
  for (std::size_t channel = 0; channel < 8; ++channel) {
    EXPECT_EQ(placeholders[channel].combine_method, 0);
    EXPECT_EQ(placeholders[channel].drop_reason,
              channel == 2 ? stelor_dsp::drop::kBinTooLow : stelor_dsp::drop::kNoPeak);
  }
}

TEST_F(CombinerTest, SettingsAreLogged) {
  // The logged line shows the static threshold override alongside the default settings of every
  // other field.
  config_.beat_thresh_hz = 1500.0f;
  PeakCombiner combiner(config_, tolerances_);
  EXPECT_EQ(capture_.count(Level::Info,
                           "PeakCombiner: twin_only=false, beat_outlier_removal=true, cluster_min_size=1, "
                           "rd_outlier=(range [0.100, 0.400]m, doppler [0.080, 0.200]m/s, ref_range 150.0m), "
                           "beat_thresh=1500.0Hz (static override), snr_pre_threshold=enabled (max=13.0dB, "
                           "min=10.0dB, slope=6.00e-7 dB/Hz)"),
            1u);
}

}  // namespace
}  // namespace quelto::stelor_pipeline
