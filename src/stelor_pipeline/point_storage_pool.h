#pragma once
// PointStoragePool: the point storage of published frames comes back here
// when their last holder lets go, for the assembler to fill again. Memory
// fresh from the system costs a page fault for every 4 KiB the assembler
// first writes; with a new buffer for every frame those faults took about a
// quarter of the pipeline's time. Frames may be released on any thread, and
// may outlive the pool (their storage is then simply freed).

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "quelto_types/point_data.h"
#include "quelto_types/quelto_frame.h"

namespace quelto::stelor_pipeline {

class PointStoragePool {
 public:
  // Spare buffers kept at most: the frames a consumer typically holds at once.
  static constexpr std::size_t kMaxSpare = 4;

  PointStoragePool();

  // A spare buffer, empty but with its capacity; an empty new one if none.
  std::vector<quelto_types::PointDataV1> take();
  // Keeps the storage of `points`, if it has any, for a later take if fewer
  // than kMaxSpare wait; tells whether it did.
  bool give_back(std::vector<quelto_types::PointDataV1> points) noexcept;
  // Buffers waiting to be taken.
  std::size_t spare_count();

  // `frame`, shared: its points' storage returns to `pool` when the last
  // pointer to it goes, if the pool still exists then.
  static std::shared_ptr<const quelto_types::QueltoFrame> share(const std::shared_ptr<PointStoragePool>& pool,
                                                                quelto_types::QueltoFrame frame);

 private:
  std::mutex mutex_;
  std::vector<std::vector<quelto_types::PointDataV1>> spare_;  // capacity kMaxSpare, never grows
};

}  // namespace quelto::stelor_pipeline
