#pragma once
// How a ramp counter follows the last one a capture wrote: in order, a
// repeat, or after a gap. Counters run 0..=max within a frame and wrap; when
// the frame's largest counter is unknown (or a counter exceeds it), plain
// 16-bit succession decides. Plain functions, any thread.

#include <cstdint>
#include <optional>

namespace quelto::stelor_peaks {

struct RampStep {
  enum class Kind { InOrder, Duplicate, Gap };
  Kind kind = Kind::InOrder;
  // Ramps missing between the two counters; 0 unless kind is Gap.
  std::uint32_t missing = 0;
};

// `max_counter`: the largest ramp counter of a frame, if the last heartbeat
// told it.
RampStep classify_ramp_step(std::uint16_t last_written, std::uint16_t current,
                            std::optional<std::uint16_t> max_counter);

}  // namespace quelto::stelor_peaks
