/*
 * Checks and reads the SDL settings. validate() tests the address first and then the timeout,
 * stopping at the first failure, and sdl_config_from_json() fills a default SdlConfig from the
 * JSON section key by key.
 */
#include "stelor_sdl/sdl_config.h"

#include <array>
#include <cmath>
#include <string_view>

#include "logging_utils/float_text.h"
#include "udp_base/socket_address.h"

namespace quelto::stelor_sdl {
namespace {

// The section's accepted keys, handed to JsonSection::open.
constexpr std::array<std::string_view, 3> kKeys = {"target_addr", "timeout_sec", "max_retries"};

}  // namespace

Result<void> SdlConfig::validate() const {
  // A literal address only: the control plane never waits on a name lookup.
  if (!udp_base::parse_socket_address(target_addr)) {
    return fail("invalid fpga.target_addr: '{}' (expected ip:port format)", target_addr);
  }
  // Infinity and NaN fail at isfinite. A timeout of 0.0 or 30.5 fails, and 30.0 passes.
  if (!(std::isfinite(timeout_sec) && timeout_sec > 0.0f && timeout_sec <= kMaxSdlTimeoutSec)) {
    return fail("invalid sdl.timeout_sec: {} (must be finite, > 0, and <= {})", float_text(timeout_sec),
                float_text(kMaxSdlTimeoutSec));
  }
  return {};
}

Result<SdlConfig> sdl_config_from_json(const json_config::JsonNode& node) {
  const auto section = json_config::JsonSection::open(node, "SdlConfig", kKeys);
  if (!section) return std::unexpected(section.error());
  SdlConfig config;
  // All three reads run while the initializer list is built, before any result is checked. The
  // loop then returns the first error in key order, and the partly filled config is dropped.
  for (const auto& read :
       {section->read("target_addr", config.target_addr), section->read("timeout_sec", config.timeout_sec),
        section->read("max_retries", config.max_retries)}) {
    if (!read) return std::unexpected(read.error());
  }
  return config;
}

}  // namespace quelto::stelor_sdl
