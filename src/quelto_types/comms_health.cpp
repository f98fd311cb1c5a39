/*
 * Gives each CommsVerdict its display name; any byte outside the four enumerators falls through to
 * "Unknown".
 */
#include "quelto_types/comms_health.h"

namespace quelto::quelto_types {

std::string_view name(CommsVerdict verdict) {
  switch (verdict) {
    case CommsVerdict::Lost: return "Lost";
    case CommsVerdict::Degraded: return "Degraded";
    case CommsVerdict::Healthy: return "Healthy";
    case CommsVerdict::Unknown: break;
  }
  return "Unknown";
}

}  // namespace quelto::quelto_types
