#pragma once
// SessionRecord: the session with the sensor as the session supervisor keeps
// it (times, not ages), shared behind a reader-writer lock with the client's
// getter and the comms monitor; the supervisor is its only writer.

#include <chrono>
#include <cstdint>
#include <optional>

#include "async/shared_record.h"
#include "quelto_types/session_state.h"

namespace quelto::stelor_client {

// The session as the supervisor keeps it: times, not ages.
struct SessionRecord {
  using Clock = std::chrono::steady_clock;

  quelto_types::SessionLink link = quelto_types::SessionLink::Waiting;
  std::uint64_t resets = 0;
  std::uint64_t silences = 0;
  std::uint64_t frames_lost = 0;
  std::optional<Clock::time_point> last_heard = std::nullopt;
  quelto_types::SessionEvent last_event = quelto_types::SessionEvent::NoEvent;
  std::optional<Clock::time_point> last_event_at = std::nullopt;

  // The application's view as of `now`.
  quelto_types::SessionState state(Clock::time_point now = Clock::now()) const;
};

using SharedSession = async::SharedRecord<SessionRecord>;

}  // namespace quelto::stelor_client
