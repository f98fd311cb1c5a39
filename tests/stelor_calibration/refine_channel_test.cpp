/*
 * Checks whitening_gain and refine_channel. The gain is about 253 to 255 when a bin's level equals
 * the floor, roughly halves when the level doubles, and is zero when either value is zero. Each
 * refined weight is the mask weight times the gain, shifted right by 8. An unseen bin sits at the
 * floor, which comes from the highest noise code. The results are always kMaskBins long, and
 * convergence holds only when nothing had to be cut.
 */
#include "stelor_calibration/refine_channel.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "stelor_calibration/whiten_mask.h"

namespace quelto::stelor_calibration {
namespace {

// Every bin seen once at `level` (a magnitude of 16 x level), the noise code
// well under the floor.
ChannelPeaks flat_noise(std::uint32_t level) {
  // The initializer fields are, in order: noise code, bin, an unused zero, magnitude and another
  // zero, as in noise_batch.
  ChannelPeaks peaks;
  for (std::uint16_t bin = 0; bin < kMaskBins; ++bin) peaks.add({1024, bin, 0, level * 16, 0});
  return peaks;
}

TEST(RefineChannel, GainsFollowTheReciprocalTable) {
  struct GainCase {
    std::uint32_t level;
    std::uint32_t floor_level;
    std::uint64_t gain;
  };
  // The largest 32-bit level and floor still give 253, which checks the arithmetic at the top of
  // the range.
  const GainCase cases[] = {
      {1000, 1000, 253}, {100, 100, 254},   {1024, 1024, 255}, {1, 1, 255},  {2000, 1000, 126},
      {200, 100, 127},   {2048, 1024, 127}, {0, 1000, 0},      {1000, 0, 0}, {4'294'967'295u, 4'294'967'295u, 253},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whitening_gain(c.level, c.floor_level), c.gain) << c.level << " over " << c.floor_level;
  }
}

TEST(RefineChannel, FlatNoiseKeepsAlmostEveryWeightAndConverges) {
  const std::vector<std::uint8_t> mask(kMaskBins, 100);
  for (const std::uint32_t level : {1000u, 100u, 1024u}) {
    const auto refined = refine_channel(mask, flat_noise(level));
    EXPECT_TRUE(refined.converged) << level;
    ASSERT_EQ(refined.weights.size(), kMaskBins);
    // Worked values: 253 × 100 = 25300, and shifting right by 8 gives 98. 254 × 100 gives 99, and
    // 255 × 100 gives 99.
    const std::uint8_t expected = level == 1000 ? 98 : 99;  // gain 253 -> 98; 254, 255 -> 99
    EXPECT_TRUE(std::ranges::all_of(refined.weights, [&](std::uint8_t w) { return w == expected; })) << level;
  }
}

TEST(RefineChannel, ABinTwiceAsNoisyLosesHalfItsWeight) {
  const std::vector<std::uint8_t> mask(kMaskBins, 200);
  auto peaks = flat_noise(1000);
  // Bin 700 is at level 2000 over a floor of 1000, so its gain is 126 and its weight is 25200 >> 8
  // = 98. Its neighbour keeps a gain of 253 and a weight of 197.
  peaks.add({1024, 700, 0, 2000 * 16, 0});  // the loudest sighting of a bin counts
  const auto refined = refine_channel(mask, peaks);
  EXPECT_FALSE(refined.converged);
  EXPECT_EQ(refined.weights[700], (126 * 200) >> 8);
  EXPECT_EQ(refined.weights[699], (253 * 200) >> 8);
}

TEST(RefineChannel, UnseenBinsSitAtTheNoiseCodeFloor) {
  ChannelPeaks peaks;
  peaks.add({0, 10, 0, 4000 * 16, 0});
  peaks.add({4096, 5000, 0, 1, 0});  // a bin beyond the spectrum is ignored, its noise code is not
  EXPECT_EQ(peaks.max_noise_code, 4096u);
  const std::vector<std::uint8_t> mask(kMaskBins, 255);
  // Bin 11 is at the floor of 4, so its gain is 255 and its weight is 255 × 255 >> 8 = 254. Bin 10
  // is at level 4000 over 4, so its gain is 0.
  const auto refined = refine_channel(mask, peaks);
  // Floor 4096 >> 10 = 4 everywhere else; bin 10 is 1000 times louder.
  EXPECT_EQ(refined.weights[11], 254);
  EXPECT_EQ(refined.weights[10], 0);
  EXPECT_FALSE(refined.converged);
}

TEST(RefineChannel, AShortMaskLeavesTheRestOfTheBinsAtZero) {
  // The mask covers only 100 bins, but the weights still span kMaskBins; bins beyond the mask get
  // 0.
  const std::vector<std::uint8_t> mask(100, 100);
  const auto refined = refine_channel(mask, flat_noise(1000));
  ASSERT_EQ(refined.weights.size(), kMaskBins);
  EXPECT_EQ(refined.weights[99], 98);
  EXPECT_EQ(refined.weights[100], 0);
}

TEST(RefineChannel, NoNoiseAtAllZeroesTheMask) {
  const std::vector<std::uint8_t> mask(kMaskBins, 100);
  // With no peaks at all, every weight is 0 and the refinement does not converge.
  const auto refined = refine_channel(mask, ChannelPeaks{});
  EXPECT_FALSE(refined.converged);
  EXPECT_TRUE(std::ranges::all_of(refined.weights, [](std::uint8_t w) { return w == 0; }));
}

}  // namespace
}  // namespace quelto::stelor_calibration
