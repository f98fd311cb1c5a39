/*
 * Parses the filter text into a base level, target directives and an optional message regex, then
 * answers per-record questions from them. parse leaves the directives sorted longest target first,
 * which level_for relies on to return the first module-boundary match; max_level and
 * accepts_message read the same fields, and nothing changes them after parse returns.
 */
#include "logging_utils/log_filter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace quelto::logging_utils {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// True when target equals directive_target or continues it with "::": "net" covers "net" and
// "net::udp" but not "network".
bool covers(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) return false;
  const std::string_view rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

std::optional<Level> parse_level(std::string_view name) {
  std::string lower(name);
  // Lower-cases first, so "WARN" and "Warn" both match level_name's "warn"; surrounding spaces are
  // not removed here.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (Level level : {Level::Off, Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
    if (lower == level_name(level)) return level;
  }
  return std::nullopt;
}

LogFilter LogFilter::parse(std::string_view text, Level base, std::vector<std::string>& problems) {
  LogFilter filter(base);
  std::string_view directives = text;
  // Everything after the first '/' is the pattern, further slashes included; an invalid pattern
  // leaves message_pattern_ empty, so every message passes.
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    directives = text.substr(0, slash);
    const std::string pattern(text.substr(slash + 1));
    try {
      filter.message_pattern_.emplace(pattern, std::regex::ECMAScript | std::regex::optimize);
    } catch (const std::regex_error& error) {
      problems.push_back(fmt::format("invalid message filter '{}' ({}), ignoring it", pattern, error.what()));
    }
  }

  while (!directives.empty()) {
    const auto comma = directives.find(',');
    const std::string_view directive = trim(directives.substr(0, comma));
    directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    // Empty pieces, such as the middle of "debug,,net" or after a trailing comma, are skipped.
    if (directive.empty()) continue;

    std::string_view target = directive;
    Level level = Level::Trace;
    // "net=debug" sets one target; a bare level such as "debug" replaces the base, a later one
    // winning; anything else, like "net", is a target at Trace.
    if (const auto equals = directive.find('='); equals != std::string_view::npos) {
      target = trim(directive.substr(0, equals));
      const auto parsed = parse_level(trim(directive.substr(equals + 1)));
      if (!parsed || target.empty()) {
        problems.push_back(fmt::format("invalid logging directive '{}', ignoring it", directive));
        continue;
      }
      level = *parsed;
    } else if (const auto parsed = parse_level(directive)) {
      filter.base_ = *parsed;
      continue;
    }
    // A repeated target keeps only its last level.
    std::erase_if(filter.directives_, [&](const Directive& d) { return d.target == target; });
    filter.directives_.push_back({std::string(target), level});
  }
  // Two distinct targets of equal length can never both cover one target, so the order among equal
  // lengths does not change any result.
  std::ranges::stable_sort(filter.directives_, std::ranges::greater{},
                           [](const Directive& d) { return d.target.size(); });
  return filter;
}

Level LogFilter::level_for(std::string_view target) const {
  for (const Directive& directive : directives_) {
    if (covers(directive.target, target)) return directive.level;
  }
  return base_;
}

Level LogFilter::max_level() const {
  Level most = base_;
  // Most verbose under the same ordering the logger's level <= tests use: base info with
  // "net=trace" gives trace.
  for (const Directive& directive : directives_) most = std::max(most, directive.level);
  return most;
}

bool LogFilter::accepts_message(std::string_view message) const {
  // regex_search matches anywhere in the message unless the pattern is anchored.
  return !message_pattern_ || std::regex_search(message.begin(), message.end(), *message_pattern_);
}

}  // namespace quelto::logging_utils
