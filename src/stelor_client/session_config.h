#pragma once
// SessionConfig: how a client keeps its session with the sensor through the
// field's faults. A primary client re-applies, after the sensor started
// again, the command the sensor had applied at this client's request
// (restore_state_after_reset); every client reports the sensor silent after
// silence_frames frame periods without a heartbeat. A plain value.

#include <cstdint>

#include "json_config/json_section.h"
#include "logging_utils/error.h"

namespace quelto::stelor_client {

// A silence shorter than two frame periods would be one lost heartbeat.
inline constexpr std::uint64_t kMinSilenceFrames = 2;
inline constexpr std::uint64_t kMaxSilenceFrames = 1000;

struct SessionConfig {
  bool restore_state_after_reset = true;
  std::uint64_t silence_frames = 10;

  // silence_frames within [2, 1000].
  Result<void> validate() const;
};

// Reads the JSON object form; absent keys keep their defaults.
Result<SessionConfig> session_config_from_json(const json_config::JsonNode& node);

}  // namespace quelto::stelor_client
