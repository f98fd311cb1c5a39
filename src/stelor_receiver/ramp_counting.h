#pragma once
// Ramps missing between two ramp counters that run 0..=max and then wrap.

#include <cstdint>
#include <optional>

#include "logging_utils/error.h"

namespace quelto::stelor_receiver {

// None when current repeats previous; 0 for consecutive counters and for max
// followed by 0. Fails when either counter exceeds max.
Result<std::optional<std::uint16_t>> count_drops_with_max(std::uint16_t previous, std::uint16_t current,
                                                          std::uint16_t max);

}  // namespace quelto::stelor_receiver
