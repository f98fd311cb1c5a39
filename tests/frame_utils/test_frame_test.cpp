/*
 * These tests cover generate_test_frame, which builds a grid of points with state attached. By
 * default the grid is 720 azimuths over ±45° by 32 elevations over ±22.5°, every point at 10 m.
 * Points run row by row from the top elevation, left to right. Options set time, index, grid size
 * and a dropped centre, and grids too large to record are refused. create_default_frame is the
 * empty frame without state.
 */
#include "frame_utils/test_frame.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quelto::frame_utils {
namespace {

// Degrees to radians, π/180.
constexpr float kDeg = 0.017453292f;

TEST(TestFrame, DefaultGridIsACurvedWall) {
  const auto frame = generate_test_frame({});
  ASSERT_TRUE(frame.has_value());
  // 720 azimuths × 32 elevations = 23040 points.
  ASSERT_EQ(frame->n_points(), 23'040u);
  EXPECT_EQ(frame->n_valid_points(), 23'040u);
  EXPECT_TRUE(frame->carries_state());
  EXPECT_EQ(frame->device_id(), "SIM-SW");
  EXPECT_EQ(frame->meta().sensor_state.serial_number(), 1u);

  const auto points = frame->points();
  for (const auto& point : points) {
    ASSERT_EQ(point.range_m, 10.0f);
    ASSERT_EQ(point.snr, 10.0f);
    ASSERT_EQ(point.drop_reason, 1);
    ASSERT_EQ(point.combine_method, 11);
  }
  EXPECT_FLOAT_EQ(points[0].azimuth_rad, -45.0f * kDeg);
  EXPECT_FLOAT_EQ(points[0].elevation_rad, 22.5f * kDeg);
  EXPECT_FLOAT_EQ(points[719].azimuth_rad, 45.0f * kDeg);
  // Point 720 starts the second row, one elevation step of 45/31° below the top. 32 rows span 45°
  // in 31 steps.
  EXPECT_FLOAT_EQ(points[720].elevation_rad, (22.5f - 45.0f / 31.0f) * kDeg);
  EXPECT_FLOAT_EQ(points.back().elevation_rad, -22.5f * kDeg);
  EXPECT_EQ(points[7].timestamp_nanosecs, 0u);
  EXPECT_EQ(points[8].timestamp_nanosecs, 16'384u);
  EXPECT_EQ(points[8].user_data, 15'368);
  EXPECT_EQ(points[256].user_data, 15'360);
  EXPECT_EQ(points[721].azimuth_idx, 1);
  // Point 721 is column 1 of row 1.
  EXPECT_EQ(points[721].elevation_idx, 1);
}

TEST(TestFrame, TimeAndIndex) {
  const auto frame = generate_test_frame({.timestamp_seconds = -3, .timestamp_nanoseconds = -1, .frame_index = 42});
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->frame_index(), 42u);
  EXPECT_EQ(frame->timestamp_seconds(), -3);
  // Nanoseconds of -1 wrap to the largest uint32_t. The state's DSP header time stays 0 whatever
  // time is asked for.
  EXPECT_EQ(frame->timestamp_nanoseconds(), 4294967295u);
  EXPECT_EQ(frame->meta().sensor_state.total_frame_count(), 42u);
  EXPECT_EQ(frame->sensor_state()->dsp_header.timestamp_seconds, 0);
  EXPECT_EQ(frame->sensor_state()->dsp_header.timestamp_nanoseconds, 0u);
}

TEST(TestFrame, DegenerateGrids) {
  const auto single = generate_test_frame({.elevations = 1, .azimuths = 1});
  ASSERT_EQ(single->n_points(), 1u);
  EXPECT_FLOAT_EQ(single->points()[0].azimuth_rad, -45.0f * kDeg);
  // A 1 × 1 grid keeps only the top-left corner.
  EXPECT_FLOAT_EQ(single->points()[0].elevation_rad, 22.5f * kDeg);

  const auto empty = generate_test_frame({.elevations = 0});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->n_points(), 0u);
  // An empty grid still carries state.
  EXPECT_TRUE(empty->carries_state());
}

TEST(TestFrame, DropCenterMarksTheMiddleQuarter) {
  const auto frame = generate_test_frame({.drop_center = true});
  ASSERT_TRUE(frame.has_value());
  std::size_t dropped = 0;
  for (const auto& point : frame->points()) {
    // The centre quarter is |az| < 11.25° and |el| < 5.625°: a quarter of the 90° and 45° spans.
    const bool center = std::fabs(point.azimuth_rad / kDeg) < 11.25f && std::fabs(point.elevation_rad / kDeg) < 5.625f;
    if (point.drop_reason == 2) {
      ++dropped;
      EXPECT_EQ(point.snr, 0.0f);
      EXPECT_EQ(point.combine_method, 0);
    }
    // Dropped points, and only those, carry reason 2, SNR 0 and combine method 0.
    EXPECT_EQ(point.drop_reason == 2, center) << point.azimuth_idx << "," << point.elevation_idx;
  }
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(frame->n_valid_points(), frame->n_points() - dropped);
}

TEST(TestFrame, RejectsGridsNoRecordingCanHold) {
  EXPECT_EQ(generate_test_frame({.elevations = 65536}).error().to_string(),
            "elevations and azimuths must each be at most 65535, got 65536 and 720");
  EXPECT_EQ(generate_test_frame({.elevations = 65535, .azimuths = 65535}).error().to_string(),
            "elevations * azimuths must be at most 119304642, the most points one recorded frame can hold; got 65535 "
            "* 65535 = 4294836225");
}

TEST(TestFrame, DefaultFrame) {
  const auto frame = create_default_frame();
  // The default frame is empty and carries no state.
  EXPECT_EQ(frame.n_points(), 0u);
  EXPECT_FALSE(frame.carries_state());
}

}  // namespace
}  // namespace quelto::frame_utils
