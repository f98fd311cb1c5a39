#include "stelor_receiver/sequence_tracker.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quelto::stelor_receiver {
namespace {

// After a gap from `from` to `to`, every skipped number counts as lost until
// it arrives late, and the numbers around the gap do not: whether the gap
// lies inside one word of marks, spans several, or wraps past 65535.
TEST(SequenceTracker, EveryNumberOfAGapIsMarkedAndNoneAroundIt) {
  const struct Case {
    std::uint16_t from;
    std::uint16_t to;
  } cases[] = {
      {0, 2},         // one number
      {62, 66},       // across a word boundary
      {63, 128},      // exactly one whole word
      {10, 200},      // a word's end, two whole words, a word's start
      {65500, 100},   // wrapping
      {65535, 64},    // wrapping onto a whole word
      {1000, 33767},  // the largest gap after which `from` is still tracked
      {40000, 7232},  // the largest gap of all, wrapping
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    SequenceTracker tracker(/*replay_reach=*/64);
    tracker.observe(c.from);
    const std::uint16_t gap = static_cast<std::uint16_t>(c.to - c.from - 1);
    const SequenceStep jump = tracker.observe(c.to);
    ASSERT_EQ(jump.event, SequenceEvent::Gap);
    ASSERT_EQ(jump.gap, gap);

    SequenceTracker late = tracker;
    std::uint32_t taken_back = 0;
    for (auto seq = static_cast<std::uint16_t>(c.from + 1); seq != c.to; ++seq) {
      const SequenceStep step = late.observe(seq);
      taken_back += step.event == SequenceEvent::Late && step.loss_taken_back && step.last == c.to;
    }
    EXPECT_EQ(taken_back, gap);

    const std::uint32_t behind_from = gap + 1u;
    if (behind_from < 32768) {
      SequenceTracker again = tracker;
      const SequenceStep repeat = again.observe(c.from);
      EXPECT_EQ(repeat.event, SequenceEvent::Repeat);
      EXPECT_FALSE(repeat.loss_taken_back);
    }
    if (behind_from + 1 < 32768) {
      SequenceTracker before = tracker;
      const SequenceStep earlier = before.observe(static_cast<std::uint16_t>(c.from - 1));
      EXPECT_EQ(earlier.event, SequenceEvent::Late);
      EXPECT_FALSE(earlier.loss_taken_back);  // it came before tracking began
    }
  }
}

}  // namespace
}  // namespace quelto::stelor_receiver
