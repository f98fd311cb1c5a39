/*
 * Measures CPU time in seconds. It uses POSIX clocks for this process and thread, and parses /proc
 * text for another process and for the whole machine.
 */
#include "cpu_time.h"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace quelto::bench {
namespace {

// /proc reports times in clock ticks; _SC_CLK_TCK gives ticks per second.
double ticks_to_seconds(unsigned long long ticks) {
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double process_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The command name may hold spaces; the fields after it are plain.
  const auto name_end = text.rfind(')');
  // A process that is gone leaves the line empty, so no ')' is found and 0 results.
  if (name_end == std::string::npos) return 0;
  // Skipping ") " starts the stream at field 3. The loop discards fields 3 to 13, so utime (14)
  // and stime (15) come next.
  std::istringstream fields(text.substr(name_end + 2));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  return ticks_to_seconds(user + system);
}

double machine_busy_seconds() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  // The first line of /proc/stat is the all-core "cpu" total. idle and iowait are read only to
  // reach irq, softirq and steal.
  stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  return ticks_to_seconds(user + nice + system + irq + softirq + steal);
}

}  // namespace quelto::bench
