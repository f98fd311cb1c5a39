/*
 * Checks the embedded whitening mask table. It holds 17 ten-character device ids that share 15
 * distinct masks, with two units reusing others' masks. Lookup matches an id exactly, with no case
 * folding, trimming or partial match. Each mask is kMaskChannels consecutive slices of kMaskBins
 * bytes, and asking for a channel past the eighth aborts.
 */
#include "stelor_calibration/whiten_mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

namespace quelto::stelor_calibration {
namespace {

TEST(WhitenMask, TheTableHoldsSeventeenUnitsWithFifteenMasks) {
  const auto ids = embedded_mask_device_ids();
  ASSERT_EQ(ids.size(), 17u);
  // Collecting data pointers counts distinct storage; the second loop checks that the contents
  // differ as well.
  std::set<const std::uint8_t*> distinct;
  for (const auto id : ids) {
    EXPECT_EQ(id.size(), 10u);
    const auto mask = whiten_mask(id);
    ASSERT_TRUE(mask.has_value()) << id;
    distinct.insert(mask->bytes().data());
    // No weight above 253, and a mean near 100, hold for every table entry.
    EXPECT_LE(*std::ranges::max_element(mask->bytes()), 253) << id;
    const double mean = std::accumulate(mask->bytes().begin(), mask->bytes().end(), 0.0) / kMaskBytes;
    EXPECT_NEAR(mean, 100.0, 15.0) << id;
  }
  EXPECT_EQ(distinct.size(), 15u);

  // Fifteen different contents, not just fifteen addresses.
  std::set<std::vector<std::uint8_t>> contents;
  for (const auto id : ids) {
    const auto bytes = whiten_mask(id)->bytes();
    contents.emplace(bytes.begin(), bytes.end());
  }
  EXPECT_EQ(contents.size(), 15u);
}

TEST(WhitenMask, TwoUnitsShareTheMasksOfTwoOthers) {
  EXPECT_TRUE(std::ranges::equal(whiten_mask("STL-30-016")->bytes(), whiten_mask("STL-30-015")->bytes()));
  EXPECT_TRUE(std::ranges::equal(whiten_mask("STL-30-017")->bytes(), whiten_mask("STL-30-014")->bytes()));
  EXPECT_FALSE(std::ranges::equal(whiten_mask("STL-30-014")->bytes(), whiten_mask("STL-30-015")->bytes()));
}

TEST(WhitenMask, OnlyTheListedDeviceIdsHaveMasks) {
  // Near misses that must all be rejected: unlisted serials, ids one digit short or long,
  // lowercase, an unrelated id, the empty string and a trailing space.
  for (const char* id : {"STL-30-001", "STL-30-003", "STL-30-007", "STL-30-020", "STL-30-00", "STL-30-0000",
                         "stl-30-000", "SIM-SW", "", "STL-30-000 "}) {
    EXPECT_FALSE(whiten_mask(id).has_value()) << id;
  }
}

TEST(WhitenMask, ChannelsAreConsecutiveSlices) {
  const auto mask = *whiten_mask("STL-30-000");
  for (std::size_t channel = 0; channel < kMaskChannels; ++channel) {
    // Channel c must start exactly c × kMaskBins bytes into the mask, with no copy.
    EXPECT_EQ(mask.channel(channel).data(), mask.bytes().data() + channel * kMaskBins);
  }
  EXPECT_FALSE(std::ranges::equal(mask.channel(0), mask.channel(1)));
}

TEST(WhitenMaskDeathTest, AChannelBeyondTheEighthIsAProgrammingError) {
  const auto mask = *whiten_mask("STL-30-000");
  // The death message names the channel that was out of range.
  EXPECT_DEATH(mask.channel(8), "channel 8 out of range");
}

}  // namespace
}  // namespace quelto::stelor_calibration
