/*
 * Reads the timestamp's raw fields with clamping and fills it from a system_clock time by
 * splitting the time into whole seconds and a nanosecond remainder.
 */
#include "stelor_interface_contract/timestamp.h"

#include <algorithm>
#include <limits>

namespace quelto::stelor_interface_contract {

std::int64_t Timestamp::seconds() const {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A raw value above the largest i64 reads as that maximum rather than wrapping negative.
  return static_cast<std::int64_t>(std::min(raw_seconds(), kMax));
}

std::uint32_t Timestamp::nanoseconds() const { return std::min<std::uint32_t>(raw_nanoseconds(), 999'999'999); }

void Timestamp::set_from_systemtime(std::chrono::system_clock::time_point time) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  // Any time before the epoch stores all-zero fields.
  if (since_epoch.count() < 0) {
    *this = Timestamp{};
    return;
  }
  // For example, 1.5 s after the epoch gives seconds 1 and nanoseconds 500,000,000. Since the time
  // is non-negative, the remainder stays within 0..999,999,999.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  *this =
      Timestamp(static_cast<std::uint64_t>(whole.count()), static_cast<std::uint32_t>((since_epoch - whole).count()));
}

}  // namespace quelto::stelor_interface_contract
