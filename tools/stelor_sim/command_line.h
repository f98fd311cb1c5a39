#pragma once
// The stelor-sim command line: every option of SimConfig, plus what the
// executable itself does over time (run for a while, stop heartbeats, restart
// the stream, cycle the power, black out). Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging_utils/error.h"
#include "stelor_sim/outage_schedule.h"
#include "stelor_sim/sim_config.h"

namespace quelto::stelor_sim {

struct CommandLine {
  SimConfig config;
  bool help = false;
  std::optional<double> duration_s;               // exit after this long
  std::optional<double> stop_heartbeats_after_s;  // fault: heartbeats stop for good
  std::optional<double> restart_every_s;          // fault: the frame counter restarts
  // Faults: power cycles and blackouts at set times, in no particular order.
  std::vector<ScheduledOutage> outages;
  // The off-time of every power cycle, the scheduled ones and those on SIGUSR1.
  std::chrono::milliseconds power_off{1000};
};

// Parses the arguments after the program name.
Result<CommandLine> parse_command_line(const std::vector<std::string_view>& arguments);
// The --help text.
std::string usage_text();

}  // namespace quelto::stelor_sim
