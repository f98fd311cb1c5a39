#pragma once
// The comms monitor of a primary client: while the sensor is not streaming,
// it probes the control link with a one-byte register read every 10 ms and
// keeps a verdict on the last 100 probes in the shared CommsHealth record
// (its only writer). A probe counts as answered only when its reply arrives
// within 8 ms of asking, time spent queued behind other control traffic
// included. While the sensor streams it sends nothing and the record reads
// 0/0/unknown; leaving the streaming state starts a fresh window. A sensor
// whose heartbeats stopped (the session not connected) is probed whatever
// its last heartbeat said: the probes tell whether it still answers, and
// tell a sensor that started again where the host is.

#include <array>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "async/shared_record.h"
#include "quelto_types/comms_health.h"
#include "stelor_client/session_record.h"
#include "stelor_pipeline/points_pipeline.h"
#include "stelor_register_io/register_io.h"

namespace quelto::stelor_client {

using SharedCommsHealth = async::SharedRecord<quelto_types::CommsHealth>;

inline constexpr std::size_t kProbeWindowSize = 100;
// A sensor that answers fewer probes than this is not yet called healthy.
inline constexpr std::uint32_t kProbesForHealthy = 20;
inline constexpr std::chrono::milliseconds kProbeInterval{10};
inline constexpr std::chrono::milliseconds kProbeDeadline{8};

// Unknown without probes or while fewer than 20 all succeeded; lost when
// none succeeded; healthy when all of at least 20 did; degraded otherwise.
quelto_types::CommsVerdict comms_verdict(std::uint32_t ok_count, std::uint32_t probe_count);

// The outcomes of the most recent probes (true = answered in time), at most
// 100: a new outcome pushes out the oldest. Owned by the monitor task.
class ProbeWindow {
 public:
  void record(bool answered);
  void clear();
  bool empty() const { return count_ == 0; }
  // The counts and their verdict.
  quelto_types::CommsHealth health() const;

 private:
  std::array<bool, kProbeWindowSize> outcomes_{};
  std::size_t oldest_ = 0;
  std::size_t count_ = 0;
  std::uint32_t answered_ = 0;
};

// The monitor task: runs until aborted, never ends on an error (a failed
// probe is one unanswered outcome). `sensor_state` is the client's latest
// snapshot, read to tell whether the sensor streams, and `session` says
// whether heartbeats still arrive (none: they do). A client probes with
// the 8 ms deadline; tests give a longer one where what they judge must not
// hang on the machine's speed.
asio::awaitable<void> run_comms_loop(stelor_register_io::RegisterIoHandle handle,
                                     std::shared_ptr<const stelor_pipeline::SharedSensorState> sensor_state,
                                     std::shared_ptr<const SharedSession> session,
                                     std::shared_ptr<SharedCommsHealth> health,
                                     std::chrono::milliseconds probe_deadline = kProbeDeadline);

}  // namespace quelto::stelor_client
