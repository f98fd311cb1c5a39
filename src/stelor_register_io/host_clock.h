#pragma once
// The host's wall clock as exchanges with the sensor are timed: nanoseconds
// since the Unix epoch, in an unsigned 128-bit number so that sums and
// midpoints of two readings cannot overflow. Callable from any thread.

#include <cstdint>

namespace quelto::stelor_register_io {

__extension__ using HostNanos = unsigned __int128;

// Now; 0 while the host clock reads before the epoch.
HostNanos host_now_ns();

// Moves host_now_ns() by `step_ns` from now on, as a step of the host's clock
// (NTP, a manual date) would: for tests, which cannot step the machine's
// clock. 0 undoes it.
void step_host_clock_for_testing(std::int64_t step_ns);

}  // namespace quelto::stelor_register_io
