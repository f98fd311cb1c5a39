/*
 * Reads per-thread scheduler counters under /proc/self/task and turns two readings into usage per
 * thread name. library_thread_usage snapshots the name, run time and context switches of every
 * thread but the main one, keyed by thread id. usage_between then subtracts a before snapshot from
 * an after one.
 */
#include "thread_usage.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string_view>

namespace quelto::bench {
namespace {

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Returns the number after the first line that starts with `field`, or 0 when no line does or the
// file cannot be read.
std::uint64_t status_count(const std::filesystem::path& file, std::string_view field) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
  }
  return 0;
}

}  // namespace

std::map<pid_t, ThreadUsage> library_thread_usage() {
  std::map<pid_t, ThreadUsage> usage;
  const pid_t main_thread = ::getpid();
  std::error_code error;
  // If the task directory cannot be opened, `error` is set and the map comes back empty instead of
  // an exception being thrown.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const pid_t id = std::stoi(task.path().filename().string());
    if (id == main_thread) continue;
    const std::string schedstat = first_line(task.path() / "schedstat");
    if (schedstat.empty()) continue;  // ended meanwhile
    // The first schedstat field is nanoseconds spent on a CPU, so 1,500,000,000 becomes 1.5 s.
    usage[id] = {first_line(task.path() / "comm"), static_cast<double>(std::stoull(schedstat)) * 1e-9,
                 status_count(task.path() / "status", "voluntary_ctxt_switches:"),
                 status_count(task.path() / "status", "nonvoluntary_ctxt_switches:")};
  }
  return usage;
}

std::map<std::string, ThreadUsage> usage_between(const std::map<pid_t, ThreadUsage>& before,
                                                 const std::map<pid_t, ThreadUsage>& after) {
  std::map<std::string, ThreadUsage> used;
  for (const auto& [id, end] : after) {
    ThreadUsage start;
    if (const auto found = before.find(id); found != before.end()) start = found->second;
    // Threads that share a name add into one entry; a thread missing from `before` subtracts the
    // zero defaults.
    ThreadUsage& named = used[end.name];
    named.name = end.name;
    named.cpu_seconds += end.cpu_seconds - start.cpu_seconds;
    named.waits += end.waits - start.waits;
    named.preemptions += end.preemptions - start.preemptions;
  }
  return used;
}

}  // namespace quelto::bench
