#pragma once
// LogFilter decides which records reach standard error. It is parsed once from
// the text of the QUELTO_LOG environment variable: comma-separated directives,
// each a level ("debug") for every target or "target=level" for a target and
// the modules under it ("stelor_pipeline=debug" covers
// "stelor_pipeline::peak_sequencer"); a bare target name enables it fully.
// The list may end with "/regex": only messages matching it are written.
// Immutable after parsing; safe to share between threads.

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "logging_utils/log.h"

namespace quelto::logging_utils {

std::optional<Level> parse_level(std::string_view name);

class LogFilter {
 public:
  // `base` applies to every target no directive names. Directives that cannot
  // be used are skipped, each described by one line in `problems`.
  static LogFilter parse(std::string_view text, Level base, std::vector<std::string>& problems);

  // The level of the most specific directive covering `target`.
  Level level_for(std::string_view target) const;
  // The most verbose level of any target: records above it are never written.
  Level max_level() const;
  bool accepts_message(std::string_view message) const;

 private:
  struct Directive {
    std::string target;
    Level level;
  };
  explicit LogFilter(Level base) : base_(base) {}

  Level base_;
  // Longest target first, so the first covering directive is the most specific.
  std::vector<Directive> directives_;
  std::optional<std::regex> message_pattern_;
};

}  // namespace quelto::logging_utils
