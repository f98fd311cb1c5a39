/*
 * Implements the TimeSyncManager cycle and its published state. sync awaits write_offset(0), seed,
 * best_offset and a second write_offset in that order through the register-I/O handle, stops at
 * the first error, and only then records the chosen measurement. record and forget maintain the
 * last measurement and a bounded deque of offsets. state reads both to build the TimeSyncState,
 * narrowing every value to the published integer widths. The local helpers do that narrowing
 * without undefined casts.
 */
#include "stelor_time_sync/manager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "stelor_interface_contract/register_catalogue.h"

namespace quelto::stelor_time_sync {
namespace {

using stelor_interface_contract::registers::kInternalSysTime;
using stelor_interface_contract::registers::kSetSysTime;
using stelor_interface_contract::registers::kSysTimeOffset;

using I64Limits = std::numeric_limits<std::int64_t>;

// Values outside the i64 range become its nearest bound instead of wrapping.
std::int64_t saturate_to_i64(SignedNanos value) {
  return static_cast<std::int64_t>(std::clamp<SignedNanos>(value, I64Limits::min(), I64Limits::max()));
}

// Rounded half away from zero; NaN gives 0.
std::int64_t round_to_i64(double value) {
  // Casting NaN to an integer is undefined behaviour, so it is turned into 0 first.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // 2^63 is exactly representable; the i64 maximum is not.
  if (rounded >= 9223372036854775808.0) return I64Limits::max();
  // The i64 minimum is -2^63, which is exactly representable, so every double at or below it
  // saturates here and no out-of-range cast is left.
  if (rounded <= static_cast<double>(I64Limits::min())) return I64Limits::min();
  return static_cast<std::int64_t>(rounded);
}

// Population standard deviation, in double precision; 0 for fewer than two offsets.
std::int64_t jitter_of(const std::deque<SignedNanos>& offsets) {
  // With one offset the spread is 0 anyway; with none the mean would divide by zero.
  if (offsets.size() < 2) return 0;
  const auto count = static_cast<double>(offsets.size());
  double sum = 0.0;
  for (const SignedNanos offset : offsets) sum += static_cast<double>(offset);
  // Two passes, mean first and then squared deviations, keep the squares small for large offsets.
  // For example, offsets 100 and 300 give mean 200 and squares 20000; 20000 / 2 = 10000, and its
  // root is 100.
  const double mean = sum / count;
  double squares = 0.0;
  for (const SignedNanos offset : offsets) {
    const double deviation = static_cast<double>(offset) - mean;
    squares += deviation * deviation;
  }
  return round_to_i64(std::sqrt(squares / count));
}

}  // namespace

// Clamping samples to 1 means best_offset always offers at least one measurement. window is not
// clamped: with 0, record pops each offset at once, so jitter and sample_count stay 0.
TimeSyncManager::TimeSyncManager(stelor_register_io::RegisterIoHandle handle, std::size_t window, std::size_t samples,
                                 Clock::duration stale)
    : handle_(std::move(handle)),
      window_capacity_(window),
      samples_(std::max<std::size_t>(samples, 1)),
      stale_(stale) {}

asio::awaitable<Result<void>> TimeSyncManager::sync() {
  if (auto zeroed = co_await write_offset(0); !zeroed) co_return zeroed;
  if (auto seeded = co_await seed(); !seeded) co_return seeded;
  auto best = co_await best_offset();
  // The error is rewrapped because best is a Result<Measurement> and this coroutine returns
  // Result<void>.
  if (!best) co_return std::unexpected(best.error());
  if (auto written = co_await write_offset(best->offset_ns); !written) co_return written;
  // record takes the default Clock::now(), so the age counts from the end of the cycle, after the
  // correction was written.
  record(best->offset_ns, best->round_trip_ns);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> TimeSyncManager::seed() {
  // This is not a coroutine; it returns the handle's awaitable. The host time is read when seed()
  // is called, before the write waits in the register-I/O queue, so that wait shows up in the
  // offset measured next.
  return handle_.write(kSetSysTime, u128_to_le_bytes(unix_ns_to_fpga_time(host_now_ns()), kSetSysTime.word_bytes()));
}

asio::awaitable<Result<Measurement>> TimeSyncManager::bracketed_offset() {
  // The timed read gives the payload together with the host times at which it was sent and
  // received.
  auto read = co_await handle_.read_timed(kInternalSysTime);
  if (!read) co_return std::unexpected(read.error());
  co_return measure_offset(*read);
}

asio::awaitable<Result<Measurement>> TimeSyncManager::best_offset() {
  ShortestRoundTrip kept;
  for (std::size_t i = 0; i < samples_; ++i) {
    auto measurement = co_await bracketed_offset();
    // A failure is returned unchanged, and the measurements already kept are dropped.
    if (!measurement) co_return measurement;
    kept.offer(*measurement);
  }
  // best() has a value here because samples_ is at least 1 and every loop pass that does not
  // return offers a measurement.
  co_return *kept.best();
}

asio::awaitable<Result<void>> TimeSyncManager::write_offset(SignedNanos offset) {
  return handle_.write(kSysTimeOffset, offset_ns_to_le_bytes(offset, kSysTimeOffset.word_bytes()));
}

void TimeSyncManager::forget() {
  // After this, state() returns a default-constructed TimeSyncState until the next record.
  window_.clear();
  last_.reset();
}

void TimeSyncManager::record(SignedNanos offset, SignedNanos round_trip, Clock::time_point at) {
  last_ = Recorded{{offset, round_trip}, at};
  window_.push_back(offset);
  while (window_.size() > window_capacity_) window_.pop_front();
}

quelto_types::TimeSyncState TimeSyncManager::state(Clock::time_point now) const {
  quelto_types::TimeSyncState state;
  if (!last_) return state;
  // A `now` earlier than the record time counts as age 0 rather than a negative age.
  const Clock::duration age = std::max(now - last_->at, Clock::duration::zero());
  state.offset_ns = saturate_to_i64(last_->measurement.offset_ns);
  state.round_trip_ns = saturate_to_i64(last_->measurement.round_trip_ns);
  // A measurement exactly stale_ old still counts as valid.
  state.valid = age <= stale_;
  // A stale record reads Unsynced whatever its offset.
  state.quality =
      state.valid ? quelto_types::sync_quality_for_offset(state.offset_ns) : quelto_types::SyncQuality::Unsynced;
  // Jitter is computed from the window even when the record is stale.
  state.jitter_ns = jitter_of(window_);
  // The count saturates at the u32 maximum instead of wrapping.
  state.sample_count =
      static_cast<std::uint32_t>(std::min<std::size_t>(window_.size(), std::numeric_limits<std::uint32_t>::max()));
  // A non-negative steady-clock duration is under 2^63 ns, so its whole
  // milliseconds always fit a u64.
  state.age_ms = static_cast<std::uint64_t>(std::chrono::floor<std::chrono::milliseconds>(age).count());
  return state;
}

}  // namespace quelto::stelor_time_sync
