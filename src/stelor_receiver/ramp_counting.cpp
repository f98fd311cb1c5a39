/*
 * Counts the ramp counter values skipped between two readings of a counter that runs from 0 up to
 * max and then wraps to 0.
 */
#include "stelor_receiver/ramp_counting.h"

namespace quelto::stelor_receiver {

Result<std::optional<std::uint16_t>> count_drops_with_max(std::uint16_t previous, std::uint16_t current,
                                                          std::uint16_t max) {
  if (previous > max) return fail("previous value {} exceeds max {}", previous, max);
  if (current > max) return fail("current value {} exceeds max {}", current, max);
  if (current == previous) return std::nullopt;
  // Counting forward without a wrap: previous 3 and current 5 give 1, for the skipped value 4.
  if (previous < current) return static_cast<std::uint16_t>(current - previous - 1);
  // This is the wrapped case. With max 9, previous 7 and current 2, it gives 4, for 8, 9, 0 and 1.
  // Previous max and current 0 give 0.
  return static_cast<std::uint16_t>(current + max - previous);
}

}  // namespace quelto::stelor_receiver
