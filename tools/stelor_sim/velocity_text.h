#pragma once
// The text form of a velocity on the command line: "VX,VY,VZ" in m/s, three
// finite numbers. Pure function.

#include <array>
#include <string_view>

#include "logging_utils/error.h"

namespace quelto::stelor_sim {

Result<std::array<float, 3>> parse_velocity(std::string_view text);

}  // namespace quelto::stelor_sim
