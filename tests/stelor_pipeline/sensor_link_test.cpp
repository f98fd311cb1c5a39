// The rules the pipeline judges the stream by: how long a pause makes a
// silence, and which heartbeat shows that the sensor itself started again
// rather than only its stream.

#include "stelor_pipeline/sensor_link.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/peak_stream.h"

namespace quelto::stelor_pipeline {
namespace {

using namespace std::chrono_literals;
namespace offsets = quelto_types::snapshot_offsets;

// A heartbeat of frame `frame`, `ramps` ramps since boot, its clock at `clock_s` seconds.
quelto_types::SensorStateRawV1 heartbeat(std::uint64_t frame, std::uint64_t ramps, double clock_s) {
  auto snapshot = test_support::streaming_snapshot(frame);
  snapshot.set<std::uint64_t>(offsets::kTotalRampCount, ramps);
  const auto seconds = static_cast<std::uint64_t>(clock_s);
  snapshot.set_dsp_header_time({seconds, static_cast<std::uint32_t>((clock_s - static_cast<double>(seconds)) * 1e9)});
  return snapshot;
}

TEST(SensorReset, OnlyAFrameCounterRunningBackWithTheSensorsOwnRestartIsAReset) {
  const auto before = heartbeat(5000, 13'600'000, 1'800'000'000.0);
  struct Case {
    const char* name;
    quelto_types::SensorStateRawV1 after;
    bool after_silence;
    bool reset;
  } cases[] = {
      {"the next frame", heartbeat(5001, 13'602'720, 1'800'000'000.05), false, false},
      {"frames lost whole after a silence", heartbeat(5200, 14'144'000, 1'800'000'010.0), true, false},
      {"a power cycle: counters and clock from the start", heartbeat(3, 8160, 0.15), false, true},
      {"counters from the start, the clock set by the host at once", heartbeat(3, 8160, 1'800'000'001.0), false,
       true},
      {"a frame counter back and a clock two and a half seconds back", heartbeat(2, 13'700'000, 1'799'999'997.5),
       false, true},
      {"a frame counter back and a clock 2.1 s back", heartbeat(2, 13'700'000, 1'799'999'997.9), false, true},
      {"a frame counter back and a clock exactly 2 s back", heartbeat(2, 13'700'000, 1'799'999'998.0), false, false},
      {"a restart of the stream: ramp count and clock run on", heartbeat(1, 13'602'720, 1'800'000'000.05), false,
       false},
      {"a heartbeat overtaken by the one before", heartbeat(4999, 13'597'280, 1'799'999'999.95), false, false},
      {"a heartbeat replayed 8 frames late", heartbeat(4992, 13'578'240, 1'799'999'999.6), false, false},
      {"a frame counter back after a silence", heartbeat(1, 13'602'720, 1'800'000'004.0), true, true},
      {"a liveness re-emission", heartbeat(5000, 13'600'000, 1'800'000'000.0), false, false},
      {"a frame counter that stood still through a silence", heartbeat(5000, 0, 1'800'000'001.0), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shows_sensor_reset(before, c.after, c.after_silence), c.reset);
  }
  // A clock at the end of its range, then one from zero: far back, with no overflow on the way.
  auto at_the_end = heartbeat(5000, 13'600'000, 0.0);
  at_the_end.set_dsp_header_time({std::numeric_limits<std::uint64_t>::max(), 999'999'999});
  EXPECT_TRUE(shows_sensor_reset(at_the_end, heartbeat(2, 13'700'000, 0.0), false));
}

TEST(SensorSilence, LastsTheConfiguredFramePeriodsAtTheReportedRate) {
  struct Case {
    std::uint8_t rate_code;  // half frames per second
    std::uint32_t frames;
    std::chrono::steady_clock::duration silence;
  } cases[] = {
      {20, 10, 1s},       // 10 fps
      {40, 2, 100ms},     // 20 fps
      {2, 10, 10s},       // 1 fps
      {0, 10, 10s},       // no rate reported: a frame a second
      {170, 1000, 11764705000ns},  // a static line at 85 lines a second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.rate_code));
    EXPECT_EQ(silence_after(test_support::streaming_snapshot(1, c.rate_code), c.frames), c.silence);
  }
}

}  // namespace
}  // namespace quelto::stelor_pipeline
