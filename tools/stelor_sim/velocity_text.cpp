/*
 * Parses "VX,VY,VZ" into three floats, failing on a missing comma, leftover text in a part, or a
 * non-finite value.
 */
#include "stelor_sim/velocity_text.h"

#include <charconv>
#include <cmath>

namespace quelto::stelor_sim {

Result<std::array<float, 3>> parse_velocity(std::string_view text) {
  std::array<float, 3> velocity{};
  std::size_t at = 0;
  for (std::size_t axis = 0; axis < velocity.size(); ++axis) {
    // The last axis takes the rest of the text, so "1,2,3,4" fails because its part "3,4" is not
    // fully consumed.
    const std::size_t comma = axis + 1 < velocity.size() ? text.find(',', at) : text.size();
    if (comma == std::string_view::npos) return fail("'{}' is not a velocity VX,VY,VZ", text);
    const std::string_view part = text.substr(at, comma - at);
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), velocity[axis]);
    if (error != std::errc{} || end != part.data() + part.size() || !std::isfinite(velocity[axis])) {
      return fail("'{}' is not a velocity VX,VY,VZ", text);
    }
    at = comma + 1;
  }
  return velocity;
}

}  // namespace quelto::stelor_sim
