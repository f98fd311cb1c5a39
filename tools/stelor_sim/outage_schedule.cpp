/*
 * Turns command-line text into outage times, blackouts and durations. One tokenizer splits the
 * comma lists and one number reader parses each value. OutageSchedule sorts the outages once by
 * time, then hands them out in order through a cursor, so each outage is returned exactly once.
 */
#include "stelor_sim/outage_schedule.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quelto::stelor_sim {
namespace {

// One day, the longest accepted duration.
constexpr double kLongestSeconds = 86400.0;

std::optional<double> number(std::string_view text) {
  double value = 0;
  // The whole text must be one finite number; std::from_chars accepts no leading whitespace or
  // '+', and isfinite rejects "inf" and "nan".
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The comma-separated items of `text`, each non-empty or the list is not one.
std::optional<std::vector<std::string_view>> items(std::string_view text) {
  std::vector<std::string_view> found;
  for (std::size_t at = 0;;) {
    // A missing comma (npos) is clamped to the end, which closes the last item.
    const std::size_t comma = std::min(text.find(',', at), text.size());
    // Empty items reject the whole list: "", "1,,2" and "1," all fail.
    if (comma == at) return std::nullopt;
    found.push_back(text.substr(at, comma - at));
    if (comma == text.size()) return found;
    at = comma + 1;
  }
}

std::optional<double> time_since_start(std::string_view text) {
  const auto value = number(text);
  return value && *value >= 0.0 ? value : std::nullopt;
}

}  // namespace

Result<std::vector<double>> parse_times(std::string_view text) {
  // One bad item fails the whole list, and the error quotes the full text.
  const auto bad = [text] { return fail("'{}' is not a list of times S[,S...]", text); };
  const auto parts = items(text);
  if (!parts) return bad();
  std::vector<double> times;
  for (const std::string_view part : *parts) {
    const auto time = time_since_start(part);
    if (!time) return bad();
    times.push_back(*time);
  }
  return times;
}

Result<std::vector<ScheduledOutage>> parse_blackouts(std::string_view text) {
  const auto bad = [text] { return fail("'{}' is not a list of blackouts S:SECONDS[,S:SECONDS...]", text); };
  const auto parts = items(text);
  if (!parts) return bad();
  std::vector<ScheduledOutage> blackouts;
  for (const std::string_view part : *parts) {
    // The text is split at the first colon, so a second colon lands in the duration and fails to
    // parse as a number.
    const std::size_t colon = part.find(':');
    if (colon == std::string_view::npos) return bad();
    const auto at = time_since_start(part.substr(0, colon));
    const auto duration = parse_duration(part.substr(colon + 1));
    if (!at || !duration) return bad();
    blackouts.push_back({*at, ScheduledOutage::Kind::Blackout, *duration});
  }
  return blackouts;
}

Result<std::chrono::milliseconds> parse_duration(std::string_view text) {
  const auto seconds = number(text);
  if (!seconds || *seconds < 0.0 || *seconds > kLongestSeconds) {
    return fail("'{}' is not a duration of 0 to {} seconds", text, kLongestSeconds);
  }
  // The value is rounded to the nearest millisecond: 0.0015 s gives 2 ms.
  return std::chrono::milliseconds(std::llround(*seconds * 1000.0));
}

OutageSchedule::OutageSchedule(std::vector<ScheduledOutage> outages) : outages_(std::move(outages)) {
  // The stable sort keeps command-line order among outages that share a time.
  std::ranges::stable_sort(outages_, {}, &ScheduledOutage::at_s);
}

std::vector<ScheduledOutage> OutageSchedule::take_due(double elapsed_s) {
  std::vector<ScheduledOutage> due;
  while (taken_ < outages_.size() && outages_[taken_].at_s <= elapsed_s) due.push_back(outages_[taken_++]);
  return due;
}

std::optional<double> OutageSchedule::next_at_s() const {
  if (taken_ == outages_.size()) return std::nullopt;
  return outages_[taken_].at_s;
}

}  // namespace quelto::stelor_sim
