#pragma once
// The session supervisor: the task that keeps a client's session with its
// sensor through the field's faults, and tells the application what
// happened. From what the pipeline notes of every heartbeat (SensorLink) it
// follows the link: waiting for the sensor, connected, silent after the
// configured number of frame periods without a heartbeat (warned once, and
// once more when heartbeats return, with how long they were gone), and
// recovering after the sensor started again. A primary client's supervisor
// also brings the sensor back:
// - when the sensor is first heard, and when it returns after a silence or a
//   reset, it writes the push destination again (a sensor that started
//   after the client never had it, one that restarted has forgotten it);
//   while the sensor stays silent but answers probes, once a second;
// - after a reset, it re-applies the command the sensor last applied at this
//   client's request (unless restore_state_after_reset is off), taking the
//   SDL manager over meanwhile, and ends a command of the application's
//   still in flight. The time sync starts afresh by itself, from the same
//   count of resets.
// An observer-only client's supervisor only follows and reports.
//
// Runs on the client's runtime until aborted; the only writer of `session`.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "async/notifier.h"
#include "stelor_client/client_sdl.h"
#include "stelor_client/comms_monitor.h"
#include "stelor_client/session_record.h"
#include "stelor_pipeline/points_pipeline.h"
#include "stelor_pipeline/sensor_link.h"
#include "stelor_register_io/register_io.h"

namespace quelto::stelor_client {

// What a primary client's supervisor acts through.
struct SessionControl {
  stelor_register_io::RegisterIoHandle register_io;
  ClientSdl* sdl;  // the client's; outlives the task
  std::optional<std::uint32_t> push_destination;  // written whenever the sensor is found anew
  bool restore_state_after_reset;
  std::shared_ptr<const SharedCommsHealth> comms_health;
};

struct SessionLinks {
  std::shared_ptr<const stelor_pipeline::SensorLink> sensor_link;
  std::shared_ptr<const stelor_pipeline::SharedSensorState> sensor_state;
  std::shared_ptr<SharedSession> session;
  // The pipeline's reset notifier (the sensor link's), waited on between looks.
  std::shared_ptr<async::Notifier> resets;
  std::optional<SessionControl> control;  // none for an observer-only client
};

// The task body.
asio::awaitable<void> run_session_supervisor(SessionLinks links);

}  // namespace quelto::stelor_client
