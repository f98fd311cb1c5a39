#pragma once
// Conversions between a point's spherical fields and Cartesian coordinates
// (+x forward, +y left, +z up), in single precision as stored.

#include <array>

#include "quelto_types/point_data.h"

namespace quelto::quelto_types {

// x = r cos(el) cos(az), y = r cos(el) sin(az), z = r sin(el).
std::array<float, 3> cartesian_of(const PointDataV1& point);

// Sets range, azimuth and elevation from x, y, z; a non-finite or shorter
// than 2^-23 m vector stores zeros.
void set_spherical_from_cartesian(PointDataV1& point, float x, float y, float z);

}  // namespace quelto::quelto_types
