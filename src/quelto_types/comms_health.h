#pragma once
// CommsHealth: the link-health summary the comms monitor keeps (its only
// writer) and the client reads, shared behind a reader-writer lock.

#include <cstdint>
#include <string_view>

namespace quelto::quelto_types {

enum class CommsVerdict : std::uint8_t { Unknown = 0, Lost = 1, Degraded = 2, Healthy = 3 };

// "Unknown", "Lost", "Degraded" or "Healthy".
std::string_view name(CommsVerdict verdict);

struct CommsHealth {
  std::uint32_t ok_count = 0;     // successful probes in the monitor's window
  std::uint32_t probe_count = 0;  // probes in the window
  CommsVerdict verdict = CommsVerdict::Unknown;
};

}  // namespace quelto::quelto_types
