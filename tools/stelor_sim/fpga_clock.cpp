/*
 * Holds the FPGA time as a base pair (a monotonic instant and its nanoseconds) plus a separate
 * offset. time_at extrapolates from the base at the drifted rate and then adds the offset.
 * set_time and power_on move the base, while set_offset only replaces the offset. Register bytes
 * are decoded here: the set-time value is clamped to the int64 range, and the offset is
 * sign-extended or saturated.
 */
#include "stelor_sim/fpga_clock.h"

#include <algorithm>
#include <limits>

#include "stelor_interface_contract/byte_image.h"

namespace quelto::stelor_sim {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Little-endian two's complement of any width, saturated to 64 bits.
std::int64_t signed_le(std::span<const std::uint8_t> bytes) {
  // The sign comes from the top bit of the last byte; empty input decodes as 0.
  const bool negative = !bytes.empty() && (bytes.back() & 0x80) != 0;
  // Bytes past the eighth must be pure sign extension, or the value saturates: 12 bytes with byte
  // 8 equal to 0x01 give INT64_MAX.
  for (std::size_t i = 8; i < bytes.size(); ++i) {
    if (bytes[i] != (negative ? 0xFF : 0x00)) {
      return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
  }
  // Starting from all ones for a negative value keeps the high bytes as sign bits: {0x00, 0xFF}
  // gives 0xFF...FF00, which is -256.
  std::uint64_t value = negative ? ~std::uint64_t{0} : 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(bytes.size(), 8); ++i) {
    value &= ~(std::uint64_t{0xFF} << (8 * i));
    value |= std::uint64_t{bytes[i]} << (8 * i);
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace

// A drift of 50 ppm gives a rate of 1.00005.
FpgaClock::FpgaClock(double drift_ppm)
    : rate_(1.0 + drift_ppm * 1e-6), base_instant_(std::chrono::steady_clock::now()), base_ns_(wall_clock_ns()) {}

stelor_interface_contract::Timestamp FpgaClock::time_at(Instant at) const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(at - base_instant_).count();
  // Elapsed time is clamped at zero, so instants before the base do not run the clock backwards;
  // the offset is added after scaling, so it does not drift.
  const auto ns = base_ns_ +
                  static_cast<std::int64_t>(static_cast<double>(std::max<std::int64_t>(elapsed, 0)) * rate_) +
                  offset_ns_;
  // A sum at or below zero, such as a negative offset just after power_on, reads as a default
  // Timestamp.
  if (ns <= 0) return {};
  return {static_cast<std::uint64_t>(ns / kNanosPerSecond), static_cast<std::uint32_t>(ns % kNanosPerSecond)};
}

void FpgaClock::set_time(std::span<const std::uint8_t> value, Instant at) {
  if (value.size() < stelor_interface_contract::Timestamp::kSize) return;
  const auto nanos = stelor_interface_contract::load_le<std::uint32_t>(value.data());
  const auto seconds = stelor_interface_contract::load_le<std::uint64_t>(value.data() + 4);
  // Seconds are capped so that seconds * 1e9 plus at most 999999999 nanoseconds still fits an
  // int64.
  const auto max_seconds = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / kNanosPerSecond - 1);
  // The base moves to `at`, and the offset stays as it was.
  base_instant_ = at;
  base_ns_ = static_cast<std::int64_t>(std::min(seconds, max_seconds)) * kNanosPerSecond +
             std::min<std::int64_t>(nanos, kNanosPerSecond - 1);
}

void FpgaClock::set_offset(std::span<const std::uint8_t> value) { offset_ns_ = signed_le(value); }

void FpgaClock::power_on(Instant at) {
  base_instant_ = at;
  base_ns_ = 0;
  // The offset is cleared along with the base.
  offset_ns_ = 0;
}

}  // namespace quelto::stelor_sim
