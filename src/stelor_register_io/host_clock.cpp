/*
 * Reads the system wall clock in nanoseconds, shifted by a test offset. The offset is kept in a
 * relaxed atomic, so any thread may read the clock or step it.
 */
#include "stelor_register_io/host_clock.h"

#include <atomic>
#include <chrono>

namespace quelto::stelor_register_io {
namespace {

std::atomic<std::int64_t> g_test_step_ns{0};

}  // namespace

HostNanos host_now_ns() {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::int64_t ns = since_epoch.count() + g_test_step_ns.load(std::memory_order_relaxed);
  // A reading at or before the epoch gives 0 instead of wrapping the unsigned result.
  return ns > 0 ? static_cast<HostNanos>(ns) : 0;
}

void step_host_clock_for_testing(std::int64_t step_ns) { g_test_step_ns.store(step_ns, std::memory_order_relaxed); }

}  // namespace quelto::stelor_register_io
