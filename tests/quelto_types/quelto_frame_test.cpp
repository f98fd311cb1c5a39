/*
 * Exercises QueltoFrame, which holds frame metadata and a vector of PointDataV1 points. It covers
 * the accessors, the row-major matrix and Cartesian exports, the reverse path from a double matrix
 * back to points, and the copy-producing edits with_points and with_sdl. The stateless and
 * synthetic factories are checked for how they validate or clamp time and identity. The helpers
 * build a three-point frame whose integer fields sit at the edges of their types, so widened
 * doubles can be compared exactly. points_matrix sizes each buffer from row_count before filling
 * it.
 */
#include "quelto_types/quelto_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "quelto_types/point_geometry.h"
#include "quelto_types/point_rows.h"

namespace quelto::quelto_types {
namespace {

using stelor_interface_contract::SdlCommand;

// Every field gets a distinct value, with the integer fields at or near their type maxima, so a
// column mix-up or a lossy conversion in the exports shows up. Only range, the two angles and
// drop_reason vary between points.
PointDataV1 make_point(float range, float azimuth, float elevation, std::uint8_t drop_reason) {
  PointDataV1 point;
  point.range_m = range;
  point.azimuth_rad = azimuth;
  point.elevation_rad = elevation;
  point.doppler_mps = -1.25f;
  point.snr = 42.5f;
  point.calibrated_reflectance = -3.0f;
  point.timestamp_nanosecs = 4294967295u;
  point.azimuth_idx = 65535;
  point.elevation_idx = 254;
  point.drop_reason = drop_reason;
  point.combine_method = 13;
  point.user_data = 0xBEEF;
  return point;
}

// Carried provenance with identity byte 4 and serial 5 makes this a state-carrying frame of device
// STL-30-005. Drop reasons 1, 45, 1 make rows 0 and 2 the valid ones.
QueltoFrame sample_frame() {
  FrameMeta meta;
  meta.provenance = StateProvenance::Carried;
  meta.frame_index = 5;
  meta.timestamp_seconds = 1'700'000'000;
  meta.timestamp_nanoseconds = 250'000'000;
  meta.sensor_state.set_identity(4, 5);
  return QueltoFrame(
      meta, {make_point(10.0f, 0.5f, -0.25f, 1), make_point(3.0f, -1.0f, 0.125f, 45), make_point(0.1f, 3.0f, 1.5f, 1)});
}

// The buffer holds row_count times kPointColumns doubles, filled row by row, so row r starts at
// index r times 12.
std::vector<double> points_matrix(const QueltoFrame& frame, PointRows rows, bool cartesian) {
  std::vector<double> values(frame.row_count(rows) * kPointColumns);
  frame.fill_points(values, rows, cartesian);
  return values;
}

// A default frame has no points, no provenance and a default raw sensor block. Every optional view
// is therefore empty, and exporting zero rows yields an empty buffer.
TEST(QueltoFrame, DefaultFrameDeclaresNothing) {
  const QueltoFrame frame;
  EXPECT_EQ(frame.n_points(), 0u);
  EXPECT_FALSE(frame.carries_state());
  EXPECT_FALSE(frame.sensor_state().has_value());
  EXPECT_FALSE(frame.host_state().has_value());
  EXPECT_FALSE(frame.state_payload().has_value());
  EXPECT_EQ(frame.device_id(), "Unknown");
  EXPECT_EQ(frame.meta().sensor_state, SensorStateRawV1{});
  EXPECT_EQ(frame.row_count(PointRows::All), 0u);
  EXPECT_TRUE(points_matrix(frame, PointRows::All, true).empty());
}

TEST(QueltoFrame, MetaAccessors) {
  const QueltoFrame frame = sample_frame();
  EXPECT_EQ(frame.n_points(), 3u);
  EXPECT_EQ(frame.n_valid_points(), 2u);
  EXPECT_EQ(frame.device_id(), "STL-30-005");
  // The timestamp joins seconds and nanoseconds: 1700000000 s plus 250000000 ns gives
  // 1700000000.25. The state payload is 156 bytes, the encoded sensor block plus its two trailing
  // zero bytes.
  EXPECT_DOUBLE_EQ(frame.timestamp(), 1'700'000'000.25);
  ASSERT_TRUE(frame.sensor_state().has_value());
  EXPECT_EQ(frame.sensor_state()->device.serial_number, 5u);
  ASSERT_TRUE(frame.state_payload().has_value());
  EXPECT_EQ(frame.state_payload()->size(), 156u);
}

TEST(QueltoFrame, PointsMatrixWidensEveryFieldExactly) {
  const QueltoFrame frame = sample_frame();
  const auto values = points_matrix(frame, PointRows::All, false);
  ASSERT_EQ(values.size(), 36u);
  // Row 1 is the point with drop_reason 45. Every integer, including the u32-maximum timestamp,
  // must reach its double column unchanged.
  const double expected_row1[] = {3.0, -1.0, 0.125, -1.25, 42.5, -3.0, 4294967295.0, 65535, 254, 45, 13, 0xBEEF};
  for (std::size_t column = 0; column < kPointColumns; ++column) EXPECT_EQ(values[12 + column], expected_row1[column]);

  const auto valid = points_matrix(frame, PointRows::ValidOnly, false);
  ASSERT_EQ(valid.size(), 24u);
  EXPECT_EQ(valid[0], 10.0);
  // The second valid row is the original row 2, whose range is the float 0.1 widened, not the
  // double 0.1.
  EXPECT_EQ(valid[12], static_cast<double>(0.1f));

  bool mask[3];
  frame.fill_valid_mask(mask);
  EXPECT_TRUE(mask[0]);
  EXPECT_FALSE(mask[1]);
  EXPECT_TRUE(mask[2]);
}

TEST(QueltoFrame, CartesianViewsAgree) {
  const QueltoFrame frame = sample_frame();
  const auto cartesian = points_matrix(frame, PointRows::All, true);
  // The buffers are sized for three rows of xyz, three rows of xyzv, and the two valid rows of
  // xyz.
  std::vector<float> xyz(9), xyzv(12), valid_xyz(6);
  frame.fill_xyz(xyz, PointRows::All);
  frame.fill_xyzv(xyzv, PointRows::All);
  frame.fill_xyz(valid_xyz, PointRows::ValidOnly);
  for (std::size_t row = 0; row < 3; ++row) {
    const PointDataV1& point = frame.points()[row];
    // The expected coordinates are computed in float with the same spherical-to-Cartesian formula.
    // Exact equality therefore holds only if all three views share that computation.
    const float x = point.range_m * std::cos(point.elevation_rad) * std::cos(point.azimuth_rad);
    const float y = point.range_m * std::cos(point.elevation_rad) * std::sin(point.azimuth_rad);
    const float z = point.range_m * std::sin(point.elevation_rad);
    EXPECT_EQ(xyz[row * 3], x);
    EXPECT_EQ(xyz[row * 3 + 1], y);
    EXPECT_EQ(xyz[row * 3 + 2], z);
    // In the Cartesian matrix, the first three columns become x, y and z, and column 3 stays
    // doppler, matching the column names checked below.
    EXPECT_EQ(cartesian[row * 12], x);
    EXPECT_EQ(cartesian[row * 12 + 2], z);
    EXPECT_EQ(cartesian[row * 12 + 3], point.doppler_mps);
    EXPECT_EQ(xyzv[row * 4 + 1], y);
    EXPECT_EQ(xyzv[row * 4 + 3], point.doppler_mps);
  }
  EXPECT_EQ(valid_xyz[3], xyz[6]);  // the second valid point is row 2
}

TEST(QueltoFrame, ColumnNames) {
  EXPECT_EQ(point_column_names(false)[0], "range_m");
  EXPECT_EQ(point_column_names(false)[11], "user_data");
  EXPECT_EQ(point_column_names(true)[2], "z");
  EXPECT_EQ(point_column_names(true)[3], "doppler_mps");
  EXPECT_EQ(kXyzvColumns[3], "doppler_mps");
}

TEST(PointRows, UneditedMatrixReproducesThePointsBitExactly) {
  const QueltoFrame frame = sample_frame();
  // Widening every field to double and narrowing it back is lossless for these values, so the
  // unedited matrix must rebuild each point bit for bit. with_points keeps the meta, the frame
  // index and the provenance.
  const auto rows = points_from_rows(points_matrix(frame, PointRows::All, false), kPointColumns, false);
  ASSERT_TRUE(rows.has_value());
  const QueltoFrame copy = frame.with_points(*rows);
  EXPECT_TRUE(std::equal(copy.points().begin(), copy.points().end(), frame.points().begin(), frame.points().end()));
  EXPECT_EQ(copy.meta().sensor_state, frame.meta().sensor_state);
  EXPECT_EQ(copy.frame_index(), frame.frame_index());
  EXPECT_TRUE(copy.carries_state());
}

TEST(PointRows, RejectsWrongColumnCountsAndBadIntegers) {
  // A column count other than 12 is refused before any row is read.
  EXPECT_EQ(points_from_rows(std::vector<double>(11, 0.0), 11, false).error().to_string(),
            "matrix must have 12 columns (the points() layout), got 11");

  struct Case {
    std::size_t column;
    double value;
    const char* message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Columns 6 to 11 must hold integers within their field's range. Fractions, negatives,
  // out-of-range values and NaN are all refused, and the message quotes the value as given.
  const Case cases[] = {
      {6, -1.0, "timestamp_nanosecs must be an integer in 0..=4294967295, got -1"},
      {6, 0.5, "timestamp_nanosecs must be an integer in 0..=4294967295, got 0.5"},
      {6, 4294967296.0, "timestamp_nanosecs must be an integer in 0..=4294967295, got 4294967296"},
      {7, 65536.0, "azimuth_idx must be an integer in 0..=65535, got 65536"},
      {8, nan, "elevation_idx must be an integer in 0..=65535, got NaN"},
      {9, 256.0, "drop_reason must be an integer in 0..=255, got 256"},
      {10, 1.5, "combine_method must be an integer in 0..=255, got 1.5"},
  };
  for (const Case& c : cases) {
    // Two rows of ones with the bad value placed in row 1, so the error must name the row as well
    // as the column.
    std::vector<double> values(24, 1.0);
    values[12 + c.column] = c.value;
    EXPECT_EQ(points_from_rows(values, kPointColumns, false).error().to_string(),
              std::string("matrix row 1: ") + c.message);
  }
  std::vector<double> values(12, 1.0);
  values[11] = 65536.0;
  EXPECT_EQ(points_from_rows(values, kPointColumns, false).error().to_string(),
            "matrix row 0: user_data must be an integer in 0..=65535, got 65536");
  // The first failing column in order is reported.
  values[6] = -1.0;
  EXPECT_EQ(points_from_rows(values, kPointColumns, false).error().to_string(),
            "matrix row 0: timestamp_nanosecs must be an integer in 0..=4294967295, got -1");

  // The top value of every integer column is accepted, which shows each range check is inclusive.
  std::vector<double> limits = {0, 0, 0, 0, 0, 0, 4294967295.0, 65535, 65535, 255, 255, 65535};
  ASSERT_TRUE(points_from_rows(limits, kPointColumns, false).has_value());
}

TEST(PointRows, CartesianRowsConvertAndDegenerateOnesStoreZeros) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Here columns 0 to 2 are x, y and z. Row 0 is the 3-4-5 triangle: range 5, azimuth atan2(4, 3),
  // elevation 0. Its doppler and snr of plus and minus 1e39 overflow float to infinities. The
  // remaining rows hold a zero vector, a NaN, an infinite component and a tiny vector; each stores
  // zero range and angles instead of failing. Column 9 is drop_reason, set to 1 in every row.
  std::vector<double> values = {
      3.0, 4.0, 0.0,  1e39, -1e39, 0, 0, 0, 0, 1, 0, 0,  // r = 5, narrowing to +-inf
      0.0, 0.0, 0.0,  0,    0,     0, 0, 0, 0, 1, 0, 0,  //
      nan, 1.0, 1.0,  0,    0,     0, 0, 0, 0, 1, 0, 0,  //
      1.0, inf, 1.0,  0,    0,     0, 0, 0, 0, 1, 0, 0,  //
      0.0, 0.0, 1e-8, 0,    0,     0, 0, 0, 0, 1, 0, 0,  // shorter than 2^-23
  };
  const auto points = points_from_rows(values, kPointColumns, true);
  ASSERT_TRUE(points.has_value());
  EXPECT_FLOAT_EQ((*points)[0].range_m, 5.0f);
  EXPECT_FLOAT_EQ((*points)[0].azimuth_rad, std::atan2(4.0f, 3.0f));
  EXPECT_FLOAT_EQ((*points)[0].elevation_rad, 0.0f);
  EXPECT_EQ((*points)[0].doppler_mps, std::numeric_limits<float>::infinity());
  EXPECT_EQ((*points)[0].snr, -std::numeric_limits<float>::infinity());
  for (std::size_t row = 1; row < 5; ++row) {
    EXPECT_EQ((*points)[row].range_m, 0.0f) << row;
    EXPECT_EQ((*points)[row].azimuth_rad, 0.0f) << row;
    EXPECT_EQ((*points)[row].elevation_rad, 0.0f) << row;
  }
}

TEST(QueltoFrame, WithSdlNeedsCarriedStateAndAKnownRequestableState) {
  SdlCommand command;
  // The third argument becomes the reported frame rate of 20 fps.
  ASSERT_TRUE(command.configure(stelor_interface_contract::SdlState::PointCloud,
                                stelor_interface_contract::SdlRampLength::V16_384us, 20.0f, 30.0f, 0.0f, 4.0f));
  // A stateless frame has no sensor block to edit, so with_sdl refuses it.
  const QueltoFrame stateless = QueltoFrame::stateless({}, ProductId::Stelor30, 5, 0, 0, 0);
  EXPECT_EQ(stateless.with_sdl(command).error().to_string(),
            "with_sdl needs a state-carrying frame; this one records as stateless");

  // with_points copies the carried state of sample_frame while replacing its three points with
  // one.
  const QueltoFrame carried = sample_frame().with_points({make_point(1, 0, 0, 1)});
  const auto edited = carried.with_sdl(command);
  ASSERT_TRUE(edited.has_value());
  const auto state = edited->sensor_state();
  // The edit writes the command's settings into the copy's sensor block and marks them Applied.
  EXPECT_EQ(state->sdl.state, SdlState::PointCloud);
  EXPECT_EQ(state->sdl.sdl_status, SdlStatus::Applied);
  EXPECT_FLOAT_EQ(state->sdl.frame_rate_fps, 20.0f);
  EXPECT_FLOAT_EQ(state->calibration.chirp_bandwidth_hz, 0.0f);  // a real sensor keeps its measurement
  EXPECT_EQ(edited->n_points(), 1u);
  EXPECT_EQ(carried.sensor_state()->sdl.state, SdlState::Unknown);  // the source is untouched

  SdlCommand unknown = command;
  // Byte 0 of the command is req_state. 16 is outside the enum, and 3 is Initialization, which
  // decodes but may not be requested.
  unknown.bytes[0] = 16;
  EXPECT_EQ(carried.with_sdl(unknown).error().to_string(), "req_state 16 is not a known SDL state");
  unknown.bytes[0] = 3;
  EXPECT_EQ(carried.with_sdl(unknown).error().to_string(),
            "req_state Initialization is not a valid host-requestable state");
}

TEST(QueltoFrame, SyntheticFramesAreSimulatorsAtValidTimes) {
  // After the points come product, seconds, nanoseconds and frame index. Frame index 99 becomes
  // both the total frame count and the last heartbeat frame, so the derived state age is 0, and
  // the host state stays at its default.
  const auto frame = QueltoFrame::synthetic({make_point(1, 0, 0, 1)}, ProductId::SoftwareSimulator, 12, 34, 99);
  ASSERT_TRUE(frame.has_value());
  EXPECT_TRUE(frame->carries_state());
  EXPECT_EQ(frame->device_id(), "SIM-SW");
  EXPECT_EQ(frame->meta().sensor_state.total_frame_count(), 99u);
  EXPECT_EQ(frame->meta().sensor_state.last_heartbeat_frame(), 99u);
  EXPECT_EQ(state_age_frames(frame->frame_index(), frame->meta().sensor_state.total_frame_count()), 0);
  EXPECT_EQ(frame->sensor_state()->dsp_header.timestamp_seconds, 12);
  EXPECT_EQ(frame->sensor_state()->dsp_header.timestamp_nanoseconds, 34u);
  EXPECT_EQ(frame->meta().host_state, HostStateRawV1{});

  auto with_sdl = frame->with_sdl(*SdlCommand::linescan(stelor_interface_contract::SdlState::Idle,
                                                        stelor_interface_contract::SdlRampLength::V16_384us, 0, 2.5f));
  ASSERT_TRUE(with_sdl.has_value());
  EXPECT_FLOAT_EQ(with_sdl->sensor_state()->calibration.chirp_bandwidth_hz, 2.5e9f);

  // Synthetic frames refuse a real product identity, negative seconds and nanoseconds of
  // 1000000000 or more, instead of clamping them as stateless frames do.
  EXPECT_EQ(QueltoFrame::synthetic({}, ProductId::Stelor30, 0, 0, 0).error().to_string(),
            "synthetic frames cannot claim a real sensor identity (Stelor 30)");
  EXPECT_EQ(QueltoFrame::synthetic({}, ProductId::Unknown, -1, 0, 0).error().to_string(),
            "timestamp_seconds -1 is before the Unix epoch");
  EXPECT_EQ(QueltoFrame::synthetic({}, ProductId::Unknown, 0, 1'000'000'000, 0).error().to_string(),
            "timestamp_nanoseconds 1000000000 outside 0..=999_999_999");
  EXPECT_TRUE(QueltoFrame::synthetic({}, ProductId::Unknown, 0, 999'999'999, 0).has_value());
}

TEST(QueltoFrame, UnlistedIdentitiesAreHeldAsUnknown) {
  // 5, 249 and 255 are not enumerators. Both factories must store such an identity as product byte
  // 0 and report it as Unknown, and the synthetic factory must accept it rather than refuse it.
  for (const std::uint8_t byte : {5, 249, 255}) {
    const auto unlisted = static_cast<ProductId>(byte);
    const auto synthetic = QueltoFrame::synthetic({}, unlisted, 0, 0, 0);
    ASSERT_TRUE(synthetic.has_value()) << int{byte} << ": " << synthetic.error().to_string();
    const auto stateless = QueltoFrame::stateless({}, unlisted, 9, 0, 0, 0);
    for (const QueltoFrame* frame : {&*synthetic, &stateless}) {
      EXPECT_EQ(frame->meta().sensor_state.product_id_byte(), 0) << int{byte};
      EXPECT_EQ(frame->device_id(), "Unknown");
    }
  }
}

TEST(QueltoFrame, StatelessFramesClampTheirTime) {
  // The arguments are product, serial, seconds, nanoseconds and frame index. -5 s clamps to 0,
  // 2000000000 ns to 999999999, and -8 ns further down to 0, while the identity is kept as given.
  const QueltoFrame frame =
      QueltoFrame::stateless({make_point(1, 0, 0, 1)}, ProductId::Stelor30, 5, -5, 2'000'000'000, 7);
  EXPECT_EQ(frame.meta().provenance, StateProvenance::Stateless);
  EXPECT_FALSE(frame.carries_state());
  EXPECT_EQ(frame.timestamp_seconds(), 0);
  EXPECT_EQ(frame.timestamp_nanoseconds(), 999'999'999u);
  EXPECT_EQ(frame.device_id(), "STL-30-005");
  EXPECT_EQ(frame.frame_index(), 7u);
  EXPECT_EQ(QueltoFrame::stateless({}, ProductId::Unknown, 0, 3, -8, 0).timestamp_nanoseconds(), 0u);
}

}  // namespace
}  // namespace quelto::quelto_types
