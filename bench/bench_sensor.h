#pragma once
// The software sensor as the client benchmarks run it: in a process of its
// own (ForkedProcess), scanning from power-on, its clock without drift so
// that its timestamps are the host's time, and frame latencies measured
// against the line rate it runs at.

#include <cstdint>
#include <string>
#include <vector>

#include "forked_process.h"
#include "quelto_types/quelto_frame.h"

namespace quelto::bench {

// Commands to the benchmarks' child processes.
inline constexpr char kBeginWindow = 'b';
inline constexpr char kEndWindow = 'e';
// The sensor pushes one ramp every 1/61000 s while a frame lasts.
inline constexpr double kLineRateRampsPerSecond = 61'000.0;

struct BenchSensor {
  std::string control_addr;
  std::uint16_t data_port = 0;
  float fps = 10.0f;
  // A fraction of the line rate: every timing of the stream stretched alike.
  double rate = 1.0;
};

// The child's body: reports 1 once the sensor listens (0 when it cannot
// start); at any command but kBeginWindow it stops and reports its datagrams
// sent and the ramp slots it held back for falling behind.
void run_sensor(const ParentLink& parent, const BenchSensor& sensor);

// Seconds from the frame's last ramp, as the sensor stamped it, to now, for
// a sensor that pushes `ramps_per_second`.
double seconds_since_last_ramp(const quelto_types::QueltoFrame& frame, double ramps_per_second);

// The value at `fraction` (0.99: p99) of `values`, 0 for none.
double percentile(std::vector<double> values, double fraction);

// Kilobytes of a "VmRSS:"-style line of /proc/self/status.
std::uint64_t status_kilobytes(std::string_view field);

}  // namespace quelto::bench
