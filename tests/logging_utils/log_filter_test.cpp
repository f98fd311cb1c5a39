/*
 * Checks LogFilter::parse and the queries on its result. parse reads comma-separated directives,
 * each a bare level, target=level or a bare target, plus an optional /regex. level_for picks the
 * most specific directive that covers a target. Directives that cannot be used are appended to the
 * problems vector and skipped, and the rest still apply. max_level gives the most verbose level
 * any target can get, and accepts_message applies the regex.
 */
#include "logging_utils/log_filter.h"

#include <gtest/gtest.h>

namespace quelto::logging_utils {
namespace {

// One case: the filter text, the target asked about, and the level level_for must give.
struct FilterCase {
  const char* text;
  const char* target;
  Level expected;
};

TEST(LogFilter, MostSpecificDirectiveCoveringTheTargetWins) {
  // Empty text keeps the default given to parse. A target=level directive covers the target itself
  // and its :: submodules. Spaces are trimmed and capitalized level names are read. Of two
  // directives for the same target, the later wins.
  const FilterCase cases[] = {
      {"", "stelor_receiver::stelor_receiver", Level::Info},
      {"debug", "stelor_receiver::stelor_receiver", Level::Debug},
      {"off", "stelor_pipeline", Level::Off},
      {"stelor_pipeline=debug", "stelor_pipeline::peak_sequencer", Level::Debug},
      {"stelor_pipeline=debug", "stelor_pipeline", Level::Debug},
      {"stelor_pipeline=debug", "stelor_receiver::stelor_receiver", Level::Info},
      // A directive covers whole modules only, not names that merely share a prefix.
      {"stelor_pipeline=debug", "stelor_pipeline_extra::x", Level::Info},
      {"warn,stelor_pipeline=trace,stelor_pipeline::peak_sequencer=error", "stelor_pipeline::peak_combiner",
       Level::Trace},
      {"warn,stelor_pipeline=trace,stelor_pipeline::peak_sequencer=error", "stelor_pipeline::peak_sequencer",
       Level::Error},
      {"warn,stelor_pipeline=trace", "udp_base::udp_receiver", Level::Warn},
      {" stelor_sdl = DEBUG , error ", "stelor_sdl::sdl_manager", Level::Debug},
      {"stelor_sdl=debug,stelor_sdl=warn", "stelor_sdl::sdl_manager", Level::Warn},
      // A bare target name enables everything under it.
      {"stelor_time_sync", "stelor_time_sync::time_sync", Level::Trace},
  };
  for (const FilterCase& c : cases) {
    std::vector<std::string> problems;
    // A fresh problems vector for each case, so every case must parse without a single report.
    const LogFilter filter = LogFilter::parse(c.text, Level::Info, problems);
    EXPECT_EQ(filter.level_for(c.target), c.expected) << c.text << " for " << c.target;
    EXPECT_TRUE(problems.empty()) << c.text;
  }
}

TEST(LogFilter, MaxLevelIsTheMostVerboseOfAnyTarget) {
  std::vector<std::string> problems;
  EXPECT_EQ(LogFilter::parse("", Level::Info, problems).max_level(), Level::Info);
  // Debug for stelor_sdl is more verbose than the global error, so it sets the maximum.
  EXPECT_EQ(LogFilter::parse("error,stelor_sdl=debug", Level::Info, problems).max_level(), Level::Debug);
  EXPECT_EQ(LogFilter::parse("off", Level::Info, problems).max_level(), Level::Off);
}

TEST(LogFilter, UnusableDirectivesAreSkippedAndReported) {
  std::vector<std::string> problems;
  // "stelor_sdl=loud" has an unknown level and "=debug" has no target. Both are reported, in that
  // order, while the bare debug still applies.
  const LogFilter filter = LogFilter::parse("stelor_sdl=loud,=debug,debug", Level::Info, problems);
  EXPECT_EQ(filter.level_for("stelor_sdl::sdl_manager"), Level::Debug);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("stelor_sdl=loud"), std::string::npos);
}

TEST(LogFilter, TrailingRegexSelectsMessages) {
  std::vector<std::string> problems;
  // Text after / is a regular expression a message must match, and ^ anchors it at the start.
  const LogFilter filter = LogFilter::parse("debug/^Dropped \\d+", Level::Info, problems);
  EXPECT_EQ(filter.level_for("any"), Level::Debug);
  EXPECT_TRUE(filter.accepts_message("Dropped 5 batch due to backpressure"));
  // Fails the anchored, capitalized pattern although the word appears.
  EXPECT_FALSE(filter.accepts_message("(42 dropped 3)"));
  EXPECT_FALSE(filter.accepts_message("StelorReceiver shutting down"));

  // An invalid regex is reported and ignored, and the filter then accepts every message.
  const LogFilter bad = LogFilter::parse("info/([", Level::Info, problems);
  EXPECT_TRUE(bad.accepts_message("anything"));
  // problems was still empty after the previous parse, so its one entry is the bad regex.
  EXPECT_EQ(problems.size(), 1u);
}

}  // namespace
}  // namespace quelto::logging_utils
