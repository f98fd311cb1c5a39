/*
 * Converts points to and from twelve-column double rows. write_point_row widens each field into a
 * row, optionally replacing range and angles with x, y, z from cartesian_of. points_from_rows
 * walks a flat row-major buffer row by row, checks the six integer-backed columns before building
 * each point, and stops at the first bad row. Floating columns are narrowed to float, with
 * overflow mapped to infinities.
 */
#include "quelto_types/point_rows.h"

#include <cmath>
#include <limits>

#include "logging_utils/float_text.h"
#include "quelto_types/point_geometry.h"

namespace quelto::quelto_types {
namespace {

// Order matches PointDataV1's fields and the indices used by write_point_row and point_from_row;
// the names also label error messages.
constexpr std::array<std::string_view, kPointColumns> kSphericalColumns = {"range_m",
                                                                           "azimuth_rad",
                                                                           "elevation_rad",
                                                                           "doppler_mps",
                                                                           "snr",
                                                                           "calibrated_reflectance",
                                                                           "timestamp_nanosecs",
                                                                           "azimuth_idx",
                                                                           "elevation_idx",
                                                                           "drop_reason",
                                                                           "combine_method",
                                                                           "user_data"};

// Values beyond single precision become infinities instead of undefined behaviour.
float narrow(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Comparing against FLT_MAX keeps the cast in range: 1e40 gives +inf. NaN fails both comparisons
  // and casts to NaN.
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// The integer-backed columns 6..11, checked in this order, with the largest
// value each field holds.
constexpr std::size_t kFirstIntegerColumn = 6;
// Column 6 timestamp_nanosecs is u32, 7 and 8 the u16 grid indices, 9 and 10 the u8 codes, and 11
// the u16 user_data.
constexpr std::array<std::uint64_t, 6> kIntegerLimits = {
    std::numeric_limits<std::uint32_t>::max(), 65535, 65535, 255, 255, 65535};

Result<PointDataV1> point_from_row(std::span<const double> row, bool cartesian) {
  std::array<std::uint64_t, kIntegerLimits.size()> integers{};
  for (std::size_t i = 0; i < integers.size(); ++i) {
    const std::size_t column = kFirstIntegerColumn + i;
    const double value = row[column];
    // The negated conjunction also rejects NaN, which fails every comparison. 3.5 fails the trunc
    // test, and 65536 in azimuth_idx fails the limit.
    if (!(value >= 0.0 && value <= static_cast<double>(kIntegerLimits[i]) && value == std::trunc(value))) {
      return fail("{} must be an integer in 0..={}, got {}", kSphericalColumns[column], kIntegerLimits[i],
                  float_text(value));
    }
    // Exact, because the value was just shown to be a whole number within the field's range.
    integers[i] = static_cast<std::uint64_t>(value);
  }

  // All integer columns are checked before any float work, so a rejected row builds no point.
  PointDataV1 point;
  if (cartesian) {
    // Each coordinate is narrowed before the conversion, so a vector that overflows float, or one
    // of zero length, stores zero range and angles.
    set_spherical_from_cartesian(point, narrow(row[0]), narrow(row[1]), narrow(row[2]));
  } else {
    point.range_m = narrow(row[0]);
    point.azimuth_rad = narrow(row[1]);
    point.elevation_rad = narrow(row[2]);
  }
  point.doppler_mps = narrow(row[3]);
  point.snr = narrow(row[4]);
  point.calibrated_reflectance = narrow(row[5]);
  point.timestamp_nanosecs = static_cast<std::uint32_t>(integers[0]);
  point.azimuth_idx = static_cast<std::uint16_t>(integers[1]);
  point.elevation_idx = static_cast<std::uint16_t>(integers[2]);
  point.drop_reason = static_cast<std::uint8_t>(integers[3]);
  point.combine_method = static_cast<std::uint8_t>(integers[4]);
  point.user_data = static_cast<std::uint16_t>(integers[5]);
  return point;
}

}  // namespace

// Works on a copy so that the cartesian variant renames only the first three columns.
std::array<std::string_view, kPointColumns> point_column_names(bool cartesian) {
  auto names = kSphericalColumns;
  if (cartesian) {
    names[0] = "x";
    names[1] = "y";
    names[2] = "z";
  }
  return names;
}

// No bounds checks are done here. In cartesian mode, x, y, z are computed in float and then
// widened.
void write_point_row(const PointDataV1& point, bool cartesian, std::span<double> row) {
  if (cartesian) {
    const auto xyz = cartesian_of(point);
    row[0] = xyz[0];
    row[1] = xyz[1];
    row[2] = xyz[2];
  } else {
    row[0] = point.range_m;
    row[1] = point.azimuth_rad;
    row[2] = point.elevation_rad;
  }
  row[3] = point.doppler_mps;
  row[4] = point.snr;
  row[5] = point.calibrated_reflectance;
  row[6] = point.timestamp_nanosecs;
  row[7] = point.azimuth_idx;
  row[8] = point.elevation_idx;
  row[9] = point.drop_reason;
  row[10] = point.combine_method;
  row[11] = point.user_data;
}

Result<std::vector<PointDataV1>> points_from_rows(std::span<const double> values, std::size_t columns, bool cartesian) {
  if (columns != kPointColumns) {
    return fail("matrix must have {} columns (the points() layout), got {}", kPointColumns, columns);
  }
  std::vector<PointDataV1> points;
  // One point per full row of the flat buffer, per the size precondition.
  points.reserve(values.size() / kPointColumns);
  // The row count comes from the flat size; an empty buffer reads no rows and returns an empty
  // vector.
  for (std::size_t row = 0; row * kPointColumns < values.size(); ++row) {
    auto point = point_from_row(values.subspan(row * kPointColumns, kPointColumns), cartesian);
    // The first failing row aborts the whole conversion, and its zero-based index prefixes the
    // cause.
    if (!point) return fail_with_cause(fmt::format("matrix row {}", row), point.error());
    points.push_back(*point);
  }
  return points;
}

}  // namespace quelto::quelto_types
