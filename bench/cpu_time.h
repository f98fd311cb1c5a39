#pragma once
// CPU time as the benchmarks count it: this process's own, another
// process's, and the whole machine's, in seconds.

#include <sys/types.h>

namespace quelto::bench {

// This process, every thread, to the nanosecond.
double process_cpu_seconds();
// The calling thread, to the nanosecond.
double thread_cpu_seconds();
// Process `pid` (user and system time, to the clock tick); 0 when it is gone.
double process_cpu_seconds(pid_t pid);
// Every core of the machine, time not idle, to the clock tick.
double machine_busy_seconds();

}  // namespace quelto::bench
