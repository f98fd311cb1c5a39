#pragma once
// SessionState: how a client's session with its sensor stands, for the
// application: whether the sensor is heard, silent or being brought back to
// the state the application had it in after it started again; how often it
// started again or fell silent; how long ago it was last heard; and the last
// thing that happened, with how long ago. Plain values.

#include <cstdint>
#include <limits>
#include <string_view>

namespace quelto::quelto_types {

enum class SessionLink : std::uint8_t {
  Waiting = 0,     // started, the sensor not heard yet
  Connected = 1,   // heartbeats arrive
  Silent = 2,      // no heartbeat for the configured number of frame periods
  Recovering = 3,  // the sensor started again; its commanded state is being restored
};

enum class SessionEvent : std::uint8_t {
  NoEvent = 0,         // nothing yet (not None, which Python could not spell as a member)
  SensorHeard = 1,     // the first heartbeat of this start
  SensorSilent = 2,    // heartbeats stopped
  SensorReturned = 3,  // heartbeats came back after a silence, the sensor still running
  SensorReset = 4,     // the sensor started again (a power cycle, a reboot)
  StateRestored = 5,   // the command the sensor had applied before its reset applies again
  RestoreFailed = 6,   // that command could not be applied again
};

// "Waiting", "Connected", "Silent" or "Recovering".
std::string_view name(SessionLink link);
// "NoEvent", "SensorHeard", "SensorSilent", "SensorReturned", "SensorReset",
// "StateRestored" or "RestoreFailed".
std::string_view name(SessionEvent event);

// The age of something that has not happened.
inline constexpr std::uint64_t kNeverMs = std::numeric_limits<std::uint64_t>::max();

struct SessionState {
  SessionLink link = SessionLink::Waiting;
  std::uint64_t resets = 0;
  std::uint64_t silences = 0;
  std::uint64_t frames_lost = 0;  // counted by the sensor while it streamed, never received
  std::uint64_t since_heard_ms = kNeverMs;  // since the last heartbeat
  SessionEvent last_event = SessionEvent::NoEvent;
  std::uint64_t last_event_age_ms = kNeverMs;
};

}  // namespace quelto::quelto_types
