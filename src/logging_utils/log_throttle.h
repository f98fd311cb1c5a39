#pragma once
// LogThrottle: lets one warning about a recurring condition through per
// interval and counts the occurrences held back in between, so that a flood
// of bad input costs a log line a second rather than a line per datagram,
// while the count still says how much there was. One thread at a time.

#include <chrono>
#include <cstdint>
#include <optional>

namespace quelto::logging_utils {

class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LogThrottle(Clock::duration interval = std::chrono::seconds(1)) : interval_(interval) {}

  // Records one occurrence at `now`. When it may be logged, returns how many
  // occurrences were held back since the last one that was; else none.
  std::optional<std::uint64_t> admit(Clock::time_point now = Clock::now()) {
    if (admitted_any_ && now - last_admitted_ < interval_) {
      ++held_back_;
      return std::nullopt;
    }
    admitted_any_ = true;
    last_admitted_ = now;
    const std::uint64_t held_back = held_back_;
    held_back_ = 0;
    return held_back;
  }

 private:
  Clock::duration interval_;
  // Not an optional: GCC takes an optional time point read behind its flag
  // for one that may be uninitialised.
  bool admitted_any_ = false;
  Clock::time_point last_admitted_{};
  std::uint64_t held_back_ = 0;
};

}  // namespace quelto::logging_utils
