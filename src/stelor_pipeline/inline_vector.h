/*
 * Keeps up to N elements in raw aligned storage, built there by placement new, and sends the rest
 * to a std::vector. size_ counts both parts: an index i < N is inline, and i >= N is overflow_[i -
 * N]. With N = 4 and six elements, inline_count() is 4 and element 5 is overflow_[1].
 */
#pragma once
// InlineVector<T, N>: a growable sequence whose first N elements live inside
// the object, so the usual short outputs of a pipeline stage never allocate
// (and no unused element is ever constructed). Longer sequences spill to the
// heap. Move-only.

#include <cstddef>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace quelto::stelor_pipeline {

template <class T, std::size_t N>
class InlineVector {
 public:
  InlineVector() = default;
  // The moved-from inline elements are destroyed by other.clear(), which leaves other empty and
  // reusable.
  InlineVector(InlineVector&& other) noexcept : overflow_(std::move(other.overflow_)) {
    for (std::size_t i = 0; i < other.inline_count(); ++i) new (slot(i)) T(std::move(*other.slot(i)));
    size_ = other.size_;
    other.clear();
  }
  InlineVector& operator=(InlineVector&& other) noexcept {
    if (this != &other) {
      // The old elements are destroyed first, because the inline slots are about to be reused.
      clear();
      for (std::size_t i = 0; i < other.inline_count(); ++i) new (slot(i)) T(std::move(*other.slot(i)));
      overflow_ = std::move(other.overflow_);
      size_ = other.size_;
      other.clear();
    }
    return *this;
  }
  InlineVector(const InlineVector&) = delete;
  InlineVector& operator=(const InlineVector&) = delete;
  ~InlineVector() { clear(); }

  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  // Returns the new element, valid until the next insertion.
  template <class... Args>
  T& emplace_back(Args&&... args) {
    // Once size_ reaches N, every further element goes to overflow_, whose reallocation can move
    // the earlier overflow elements.
    T* element = size_ < N ? new (slot(size_)) T(std::forward<Args>(args)...)
                           : &overflow_.emplace_back(std::forward<Args>(args)...);
    ++size_;
    return *element;
  }
  void clear() {
    // Only the constructed inline slots are destroyed here; overflow_ destroys its own elements.
    for (std::size_t i = 0; i < inline_count(); ++i) slot(i)->~T();
    overflow_.clear();
    size_ = 0;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Requires i < size(); there is no bounds check.
  T& operator[](std::size_t i) { return i < N ? *slot(i) : overflow_[i - N]; }
  const T& operator[](std::size_t i) const { return i < N ? *slot(i) : overflow_[i - N]; }

  template <class Owner, class Value>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::remove_const_t<Value>;
    using difference_type = std::ptrdiff_t;
    using pointer = Value*;
    using reference = Value&;

    Iterator() = default;
    Iterator(Owner* owner, std::size_t index) : owner_(owner), index_(index) {}
    Value& operator*() const { return (*owner_)[index_]; }
    Value* operator->() const { return &(*owner_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    // Only the index is compared, which is enough to iterate one vector from begin() to end().
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    Owner* owner_ = nullptr;
    std::size_t index_ = 0;
  };
  auto begin() { return Iterator<InlineVector, T>(this, 0); }
  auto end() { return Iterator<InlineVector, T>(this, size_); }
  auto begin() const { return Iterator<const InlineVector, const T>(this, 0); }
  auto end() const { return Iterator<const InlineVector, const T>(this, size_); }

 private:
  std::size_t inline_count() const { return size_ < N ? size_ : N; }
  // std::launder is needed to reach the object that placement new created inside the byte array.
  T* slot(std::size_t i) { return std::launder(reinterpret_cast<T*>(storage_ + i * sizeof(T))); }
  const T* slot(std::size_t i) const { return std::launder(reinterpret_cast<const T*>(storage_ + i * sizeof(T))); }

  // Raw bytes, so no element is constructed until it is pushed.
  alignas(T) std::byte storage_[N * sizeof(T)];
  std::vector<T> overflow_;
  std::size_t size_ = 0;
};

}  // namespace quelto::stelor_pipeline
