/*
 * Classifies the step from the last written ramp counter to the current one. It prefers a drop
 * count measured against the frame's largest counter and falls back to plain 16-bit succession.
 */
#include "stelor_peaks/ramp_continuity.h"

#include "stelor_receiver/ramp_counting.h"

namespace quelto::stelor_peaks {
namespace {

RampStep step_of_missing(std::uint32_t missing) {
  if (missing == 0) return {};
  return {RampStep::Kind::Gap, missing};
}

}  // namespace

RampStep classify_ramp_step(std::uint16_t last_written, std::uint16_t current,
                            std::optional<std::uint16_t> max_counter) {
  if (max_counter) {
    // An empty inner value counts as a repeat; an empty outer value falls through to the checks
    // below.
    if (const auto missing = stelor_receiver::count_drops_with_max(last_written, current, *max_counter)) {
      if (!*missing) return {RampStep::Kind::Duplicate, 0};
      return step_of_missing(**missing);
    }
  }
  // The cast wraps, so 65535 followed by 0 is in order. Otherwise, with last 5: current 9 gives a
  // gap of 3, current 2 a gap of 2 (counters 0 and 1), and current 0 gives none, which
  // step_of_missing returns as in order.
  if (current == static_cast<std::uint16_t>(last_written + 1)) return {};
  if (current == last_written) return {RampStep::Kind::Duplicate, 0};
  // Below the last one written, the frame wrapped: every counter before it is missing.
  return step_of_missing(current > last_written ? current - last_written - 1u : current);
}

}  // namespace quelto::stelor_peaks
