#pragma once
// TimeSyncManager: keeps the sensor's FPGA clock on the host's wall-clock
// time and judges how well the two agree. One cycle (sync) zeroes the FPGA's
// offset register, writes the host's time into the FPGA clock, measures the
// remaining host - FPGA difference with a few timed reads, keeps the one
// with the shortest round trip, writes that difference into the offset
// register and records it. state() turns the recorded measurements into the
// published TimeSyncState: the last offset and round trip, the spread of the
// last `window` offsets, and a verdict that holds only while the last
// measurement is younger than the stale window.
//
// All register traffic goes through the register-I/O actor. Owned and used
// by one task at a time (the time-sync loop); the manager must outlive the
// awaitables its operations return.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "logging_utils/error.h"
#include "quelto_types/time_sync_state.h"
#include "stelor_register_io/host_clock.h"
#include "stelor_register_io/register_io.h"
#include "stelor_time_sync/convert.h"
#include "stelor_time_sync/measurement.h"

namespace quelto::stelor_time_sync {

// The host's wall clock in nanoseconds since the epoch; 0 before the epoch.
using stelor_register_io::host_now_ns;

inline constexpr std::size_t kDefaultWindow = 32;
inline constexpr std::size_t kDefaultSamples = 5;
inline constexpr std::chrono::steady_clock::duration kDefaultStale = std::chrono::seconds(5);

class TimeSyncManager {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps the offsets of the last `window` measurements, takes max(samples, 1)
  // timed reads per measurement, and calls a measurement fresh for `stale`.
  explicit TimeSyncManager(stelor_register_io::RegisterIoHandle handle, std::size_t window = kDefaultWindow,
                           std::size_t samples = kDefaultSamples, Clock::duration stale = kDefaultStale);

  // One cycle: write_offset(0), seed, best_offset, write_offset(best), record.
  // The first failing step ends it with its error; nothing is recorded then,
  // and the writes already made stay made.
  asio::awaitable<Result<void>> sync();
  // Writes the host's time now into system_time.set_sys_time (0 while the
  // host clock reads before the epoch).
  asio::awaitable<Result<void>> seed();
  // One timed read of system_time.internal_sys_time, measured.
  asio::awaitable<Result<Measurement>> bracketed_offset();
  // The shortest-round-trip one of max(samples, 1) measurements in a row;
  // the first failing one ends it.
  asio::awaitable<Result<Measurement>> best_offset();
  // Writes `offset` into system_time.offset.
  asio::awaitable<Result<void>> write_offset(SignedNanos offset);

  // Drops every measurement, as if none had been taken: the clock they were
  // taken against is gone (the sensor started again, the host clock stepped).
  void forget();

  // Stores a measurement taken at `at` as the last one and its offset in the window.
  void record(SignedNanos offset, SignedNanos round_trip, Clock::time_point at = Clock::now());
  // The published record as of `now`.
  quelto_types::TimeSyncState state(Clock::time_point now = Clock::now()) const;

 private:
  struct Recorded {
    Measurement measurement;
    Clock::time_point at;
  };

  stelor_register_io::RegisterIoHandle handle_;
  std::size_t window_capacity_;
  std::size_t samples_;
  Clock::duration stale_;
  // Offsets of the most recent measurements, oldest first: their spread is the jitter.
  std::deque<SignedNanos> window_;
  std::optional<Recorded> last_;
};

}  // namespace quelto::stelor_time_sync
