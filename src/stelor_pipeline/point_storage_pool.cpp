#include "stelor_pipeline/point_storage_pool.h"

#include <utility>

namespace quelto::stelor_pipeline {
namespace {

// The deleter of a shared frame: by the time it runs nothing shares the
// frame, so its storage may be taken.
struct ReturnStorage {
  std::weak_ptr<PointStoragePool> pool;

  void operator()(quelto_types::QueltoFrame* frame) const noexcept {
    if (const auto owner = pool.lock()) {
      frame->edit_in_place([&](quelto_types::FrameMeta&, std::vector<quelto_types::PointDataV1>& points) {
        owner->give_back(std::move(points));
      });
    }
    delete frame;
  }
};

}  // namespace

PointStoragePool::PointStoragePool() { spare_.reserve(kMaxSpare); }

std::vector<quelto_types::PointDataV1> PointStoragePool::take() {
  std::vector<quelto_types::PointDataV1> points;
  const std::lock_guard lock(mutex_);
  if (!spare_.empty()) {
    points = std::move(spare_.back());
    spare_.pop_back();
  }
  return points;
}

bool PointStoragePool::give_back(std::vector<quelto_types::PointDataV1> points) noexcept {
  // A frame without storage (state only) has nothing to lend, and must not
  // take the place of one that has.
  if (points.capacity() == 0) return false;
  points.clear();
  const std::lock_guard lock(mutex_);
  if (spare_.size() == kMaxSpare) return false;
  // Within the reserved capacity: no allocation, so nothing can throw here.
  spare_.push_back(std::move(points));
  return true;
}

std::size_t PointStoragePool::spare_count() {
  const std::lock_guard lock(mutex_);
  return spare_.size();
}

std::shared_ptr<const quelto_types::QueltoFrame> PointStoragePool::share(const std::shared_ptr<PointStoragePool>& pool,
                                                                         quelto_types::QueltoFrame frame) {
  return std::shared_ptr<const quelto_types::QueltoFrame>(new quelto_types::QueltoFrame(std::move(frame)),
                                                          ReturnStorage{pool});
}

}  // namespace quelto::stelor_pipeline
