#pragma once
// The twelve-column double-precision row form of a point (the points()
// matrix layout) and the conversion of such rows back into points.
// Columns: range_m, azimuth_rad, elevation_rad, doppler_mps, snr,
// calibrated_reflectance, timestamp_nanosecs, azimuth_idx, elevation_idx,
// drop_reason, combine_method, user_data; with `cartesian`, x, y, z replace
// the first three.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "logging_utils/error.h"
#include "quelto_types/point_data.h"

namespace quelto::quelto_types {

inline constexpr std::size_t kPointColumns = 12;

std::array<std::string_view, kPointColumns> point_column_names(bool cartesian);
inline constexpr std::array<std::string_view, 3> kXyzColumns = {"x", "y", "z"};
inline constexpr std::array<std::string_view, 4> kXyzvColumns = {"x", "y", "z", "doppler_mps"};

// Writes one point as a row; every field widens exactly.
// Precondition: row.size() == kPointColumns.
void write_point_row(const PointDataV1& point, bool cartesian, std::span<double> row);

// Converts a row-major matrix with `columns` columns into points. Fails when
// `columns` is not 12, or with "matrix row {n}: {cause}" for the first row
// whose integer-backed columns do not hold exact in-range integers.
// Precondition: values.size() is a multiple of `columns`.
Result<std::vector<PointDataV1>> points_from_rows(std::span<const double> values, std::size_t columns, bool cartesian);

}  // namespace quelto::quelto_types
