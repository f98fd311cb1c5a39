#pragma once
// The host's wall clock as exchanges with the sensor are timed: nanoseconds
// since the Unix epoch, in an unsigned 128-bit number so that sums and
// midpoints of two readings cannot overflow. Callable from any thread.

namespace quelto::stelor_register_io {

__extension__ using HostNanos = unsigned __int128;

// Now; 0 while the host clock reads before the epoch.
HostNanos host_now_ns();

}  // namespace quelto::stelor_register_io
