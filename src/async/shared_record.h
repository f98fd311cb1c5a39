#pragma once
// SharedRecord<T>: a plain record shared between one writer task and any
// number of readers, behind a reader-writer lock. Readers get copies, so no
// lock is held outside these calls.

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace quelto::async {

template <class T>
class SharedRecord {
 public:
  SharedRecord() = default;
  explicit SharedRecord(T initial) : value_(std::move(initial)) {}

  T read() const {
    const std::shared_lock lock(mutex_);
    return value_;
  }
  void write(T value) {
    const std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace quelto::async
