/*
 * Checks that frames made by PointStoragePool::share hand their point vector back to the pool when
 * their last reference goes, and that take returns that vector emptied but with its capacity. It
 * also checks that the pool keeps at most kMaxSpare buffers and that frames with no points leave
 * the pool untouched. A frame may outlive the pool and still free its own storage. Buffers given
 * back from several threads while another thread takes them are each counted exactly once.
 */
#include "stelor_pipeline/point_storage_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace quelto::stelor_pipeline {
namespace {

using quelto_types::PointDataV1;
using quelto_types::QueltoFrame;

// Builds a frame of `points` default points through share, so its vector goes back to `pool` when
// the last shared pointer to the frame is released.
std::shared_ptr<const QueltoFrame> frame_of(const std::shared_ptr<PointStoragePool>& pool, std::size_t points) {
  return PointStoragePool::share(pool, QueltoFrame({}, std::vector<PointDataV1>(points)));
}

TEST(PointStoragePool, AReleasedFramesStorageIsTakenAgainEmpty) {
  const auto pool = std::make_shared<PointStoragePool>();
  auto frame = frame_of(pool, 1000);
  // Remember the allocation so that the buffer taken later can be shown to be this same one rather
  // than a new one.
  const PointDataV1* storage = frame->points().data();
  auto copy = frame;
  frame.reset();
  EXPECT_EQ(pool->spare_count(), 0u) << "a frame still shared keeps its storage";
  copy.reset();
  ASSERT_EQ(pool->spare_count(), 1u);
  const auto points = pool->take();
  EXPECT_TRUE(points.empty());
  EXPECT_GE(points.capacity(), 1000u);
  EXPECT_EQ(points.data(), storage);
  // The pool now holds nothing, so take makes a fresh vector; a capacity of 0 tells it apart from
  // a pooled one.
  EXPECT_EQ(pool->take().capacity(), 0u) << "nothing left: a new buffer";
}

TEST(PointStoragePool, KeepsAtMostItsSpareCount) {
  const auto pool = std::make_shared<PointStoragePool>();
  std::vector<std::shared_ptr<const QueltoFrame>> frames;
  // Six releases are at least as many as the pool keeps, so the assertion below relies on
  // kMaxSpare being no more than six.
  for (int i = 0; i < 6; ++i) frames.push_back(frame_of(pool, 10));
  frames.clear();
  EXPECT_EQ(pool->spare_count(), PointStoragePool::kMaxSpare);
  // Once the pool is full, give_back refuses the buffer and returns false.
  EXPECT_FALSE(pool->give_back(std::vector<PointDataV1>(3)));
}

// State-only frames carry no storage: they must not fill the pool in place of
// frames that do.
TEST(PointStoragePool, FramesWithoutStorageLeaveTheirPlaceToFramesWithIt) {
  const auto pool = std::make_shared<PointStoragePool>();
  // Each frame has no points, so its release offers no storage and must not take up a spare slot.
  for (int i = 0; i < 6; ++i) frame_of(pool, 0).reset();
  EXPECT_EQ(pool->spare_count(), 0u);
  frame_of(pool, 10).reset();
  ASSERT_EQ(pool->spare_count(), 1u);
  EXPECT_GE(pool->take().capacity(), 10u);
}

TEST(PointStoragePool, AFrameOutlivingThePoolFreesItsStorage) {
  auto pool = std::make_shared<PointStoragePool>();
  auto frame = frame_of(pool, 100);
  // The pool goes first; the frame must still read its points and then free the storage itself
  // when it is reset.
  pool.reset();
  EXPECT_EQ(frame->n_points(), 100u);
  frame.reset();  // the sanitizer builds would report a leak or a use after free
}

// Buffers given back on several threads while another takes them: every
// buffer the pool kept is taken exactly once or still waits.
TEST(PointStoragePool, BuffersGivenBackOnManyThreadsAreEachTakenOnce) {
  const auto pool = std::make_shared<PointStoragePool>();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::atomic<int> kept{0};
  std::atomic<int> givers_left{kThreads};
  std::vector<std::thread> givers;
  for (int t = 0; t < kThreads; ++t) {
    givers.emplace_back([&] {
      // give_back's bool adds 0 or 1 to kept. Sizes of 1 to 7 give every buffer a nonzero
      // capacity, which the taker below uses to tell a pooled buffer from a new empty one.
      for (int i = 0; i < kPerThread; ++i) kept += pool->give_back(std::vector<PointDataV1>(1 + i % 7));
      --givers_left;
    });
  }
  int taken = 0;
  // Keep taking until every giver has finished and nothing is left. Once givers_left reads 0,
  // every give_back has already returned, so no buffer can arrive after the loop stops.
  while (givers_left > 0 || pool->spare_count() > 0) {
    const auto points = pool->take();
    if (points.capacity() > 0) {
      EXPECT_TRUE(points.empty());
      ++taken;
    }
  }
  for (auto& giver : givers) giver.join();
  // Every buffer the pool accepted was either taken here or still sits in the pool.
  EXPECT_EQ(taken + static_cast<int>(pool->spare_count()), kept.load());
  EXPECT_GT(kept.load(), 0);
}

}  // namespace
}  // namespace quelto::stelor_pipeline
