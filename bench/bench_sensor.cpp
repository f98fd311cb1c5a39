/*
 * Helpers for the benchmark's sensor child and for turning its output into numbers. run_sensor
 * starts the software sensor and reports over the ParentLink. It then blocks reading commands
 * while the sensor runs, and finally reports two counters. seconds_since_last_ramp, percentile and
 * status_kilobytes compute latency from frame timestamps, pick ranked values and read
 * /proc/self/status.
 */
#include "bench_sensor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "stelor_sim/stelor_sim.h"

namespace quelto::bench {

void run_sensor(const ParentLink& parent, const BenchSensor& sensor) {
  using namespace stelor_interface_contract;
  stelor_sim::SimConfig config;
  config.control_addr = sensor.control_addr;
  config.data_port = sensor.data_port;
  config.rate = sensor.rate;
  config.clock_drift_ppm = 0;
  config.initial_state = SdlState::PointCloud;
  // Either failure reports the single value 0, which the parent's receive(1) sees instead of {1}.
  if (auto set = config.initial_settings.configure(SdlState::PointCloud, SdlRampLength::V16_384us, sensor.fps, 45.0f,
                                                   0.0f, 6.0f);
      !set) {
    std::fprintf(stderr, "sensor: %s\n", set.error().to_string().c_str());
    parent.report({0});
    return;
  }
  auto sim = stelor_sim::StelorSim::start(config);
  if (!sim) {
    std::fprintf(stderr, "sensor: %s\n", sim.error().to_string().c_str());
    parent.report({0});
    return;
  }
  parent.report({1});
  // next_command returns 0 at end of file, so the parent closing the pipe also ends the run;
  // repeated kBeginWindow keeps it going.
  while (parent.next_command() == kBeginWindow) {
  }
  // Counters are copied before stop so they cover everything sent while the window ran.
  const auto counters = (*sim)->counters();
  (*sim)->stop();
  using stelor_sim::SimCounter;
  using stelor_sim::SimCounters;
  // Two values: datagrams sent (peaks plus heartbeats), then paused slots.
  parent.report({static_cast<std::int64_t>(counters[SimCounters::index(SimCounter::PeaksSent)] +
                                           counters[SimCounters::index(SimCounter::HeartbeatsSent)]),
                 static_cast<std::int64_t>(counters[SimCounters::index(SimCounter::PausedSlots)])});
}

double seconds_since_last_ramp(const quelto_types::QueltoFrame& frame, double ramps_per_second) {
  const auto state = frame.sensor_state();
  // A frame without sensor state counts as one ramp, so its last ramp is its start.
  const std::uint32_t ramps = state ? state->peaks_per_frame : 1;
  const double frame_start =
      static_cast<double>(frame.timestamp_seconds()) + static_cast<double>(frame.timestamp_nanoseconds()) * 1e-9;
  // max guards peaks_per_frame 0 against unsigned wrap. Example: 1000 ramps at 61000/s puts the
  // last ramp 999/61000, about 16.4 ms, after the frame start.
  const double last_ramp =
      frame_start + static_cast<double>(std::max<std::uint32_t>(ramps, 1) - 1) / ramps_per_second;
  // Wall-clock time, to compare with the sensor's epoch timestamps.
  const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return now - last_ramp;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank. With 10 values, 0.99 gives ceil(9.9)=10, the largest; 0.5 gives rank 5, index 4;
  // 0 clamps to rank 1, the smallest.
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::uint64_t status_kilobytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The first matching line wins. strtoull skips the spaces before the number; an absent field
    // or unreadable file gives 0.
    if (line.starts_with(field)) return std::strtoull(line.c_str() + field.size(), nullptr, 10);
  }
  return 0;
}

}  // namespace quelto::bench
