#pragma once
// Where a process's CPU goes, thread by thread: the run time the scheduler
// counted (to the nanosecond) and how often each thread gave up its core,
// by choice (it waited) or not (it was preempted).

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace quelto::bench {

struct ThreadUsage {
  std::string name;
  double cpu_seconds = 0;
  std::uint64_t waits = 0;        // voluntary context switches
  std::uint64_t preemptions = 0;  // involuntary ones
};

// This process's threads but the main one (the application's), by id.
std::map<pid_t, ThreadUsage> library_thread_usage();

// What the threads used between two readings, summed over the threads that
// share a name; a thread that ended in between is left out, one that started
// counts from zero.
std::map<std::string, ThreadUsage> usage_between(const std::map<pid_t, ThreadUsage>& before,
                                                 const std::map<pid_t, ThreadUsage>& after);

}  // namespace quelto::bench
