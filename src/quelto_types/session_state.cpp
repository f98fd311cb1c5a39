/*
 * Maps the session link and event enums to the names the header lists, for logs and display.
 */
#include "quelto_types/session_state.h"

namespace quelto::quelto_types {

std::string_view name(SessionLink link) {
  switch (link) {
    case SessionLink::Connected: return "Connected";
    case SessionLink::Silent: return "Silent";
    case SessionLink::Recovering: return "Recovering";
    // Waiting breaks out to the shared return, so a byte outside the enumerators also reads as
    // "Waiting".
    case SessionLink::Waiting: break;
  }
  return "Waiting";
}

std::string_view name(SessionEvent event) {
  switch (event) {
    case SessionEvent::SensorHeard: return "SensorHeard";
    case SessionEvent::SensorSilent: return "SensorSilent";
    case SessionEvent::SensorReturned: return "SensorReturned";
    case SessionEvent::SensorReset: return "SensorReset";
    case SessionEvent::StateRestored: return "StateRestored";
    case SessionEvent::RestoreFailed: return "RestoreFailed";
    // NoEvent and any unlisted value fall through to the same "NoEvent" return.
    case SessionEvent::NoEvent: break;
  }
  return "NoEvent";
}

}  // namespace quelto::quelto_types
