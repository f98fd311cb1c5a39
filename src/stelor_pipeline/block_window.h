#pragma once
// BlockWindow<T>: the 37-slot window in which the combiner and the spatial
// filter judge a block (slot 18, the centre) against its neighbours. Slot 0
// is the oldest; pushing drops slot 0 and appends at slot 36. Allocated once.

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

namespace quelto::stelor_pipeline {

inline constexpr std::size_t kWindowSlots = 37;
inline constexpr std::size_t kCentreSlot = 18;
// The neighbours of the centre, in the order they are listed: with sixteen
// ramp pairs per azimuth column, the lines above and below (-1, +1), the same
// line in the previous and next column (-16, +16), the diagonals, then two
// lines away.
inline constexpr std::array<std::size_t, 14> kNeighbourSlots = {17, 19, 2, 34, 1, 33, 3, 35, 16, 20, 0, 32, 4, 36};

template <class T>
class BlockWindow {
 public:
  // Drops slot 0 and appends at slot 36 a block built in place from `args`,
  // so that a large block is not copied on its way in.
  template <class... Args>
  void emplace(Args&&... args) {
    advance().emplace(std::forward<Args>(args)...);
  }
  // Drops slot 0 and appends an empty slot at slot 36.
  void push_empty() { advance().reset(); }
  const std::optional<T>& slot(std::size_t index) const { return slots_[wrap(head_ + index)]; }
  const std::optional<T>& centre() const { return slot(kCentreSlot); }
  // The end-of-frame flush: while blocks wait in slots 17..36 (at most 18
  // times), `push_empty_and_process` pushes an empty slot and judges the new
  // centre; then the window is emptied, so that no block meets one of
  // another frame.
  template <class PushEmptyAndProcess>
  void flush(PushEmptyAndProcess&& push_empty_and_process) {
    for (std::size_t pushed = 0; pushed < kCentreSlot && !second_half_empty(); ++pushed) push_empty_and_process();
    clear();
  }

 private:
  // True when slots 17..36 hold nothing: no block waits for processing.
  bool second_half_empty() const {
    for (std::size_t index = kCentreSlot - 1; index < kWindowSlots; ++index) {
      if (slot(index)) return false;
    }
    return true;
  }
  void clear() {
    for (auto& slot : slots_) slot.reset();
  }
  // The storage index of `index` < 2 * kWindowSlots, without a division.
  static std::size_t wrap(std::size_t index) { return index < kWindowSlots ? index : index - kWindowSlots; }
  // Makes the oldest slot the newest (slot 36) and returns it.
  std::optional<T>& advance() {
    std::optional<T>& newest = slots_[head_];
    head_ = wrap(head_ + 1);
    return newest;
  }

  std::array<std::optional<T>, kWindowSlots> slots_{};
  std::size_t head_ = 0;  // the index of slot 0
};

}  // namespace quelto::stelor_pipeline
