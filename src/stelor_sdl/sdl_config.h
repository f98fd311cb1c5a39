#pragma once
// SdlConfig: where the sensor's control plane listens and how long and how
// often an SDL command is tried before the host gives up. Its JSON form is
// the `sdl` section of the client configuration: every key optional, unknown
// and repeated keys rejected. A plain value.

#include <cstdint>
#include <string>

#include "json_config/json_section.h"
#include "logging_utils/error.h"

namespace quelto::stelor_sdl {

// The longest a single SDL command may take, in seconds.
inline constexpr float kMaxSdlTimeoutSec = 30.0f;

struct SdlConfig {
  // The sensor FPGA's control address, "ip:port" ("[v6]:port" for IPv6).
  std::string target_addr = "192.168.1.128:1234";
  // From a command's first transmission to its confirmation.
  float timeout_sec = 5.0f;
  // Re-sends of an unconfirmed command.
  std::uint8_t max_retries = 5;

  // The first failing rule: the address, then the timeout.
  Result<void> validate() const;
};

// Reads the JSON object form; absent keys keep their defaults. Does not validate.
Result<SdlConfig> sdl_config_from_json(const json_config::JsonNode& node);

}  // namespace quelto::stelor_sdl
