#pragma once
// ClientSdl: a client's SDL operations, as the Python and C surfaces, the
// background-noise calibration and the session's restore after a sensor
// reset call them. It holds the client's SDL manager while a primary client
// is started, reads the client's latest sensor snapshot at every call, and
// remembers the command the sensor last applied at this client's request.
//
// One driver at a time: while a calibration holds the calibration flag, or
// the session restores the sensor's state, that driver sends and polls
// through the exclusive calls, so the application's sends are refused and
// its polls report Pending without polling.
//
// Any thread: every use of the manager holds the client's calibration gate,
// which also makes the driver's check and the send one step.

#include <memory>
#include <optional>

#include "logging_utils/error.h"
#include "quelto_types/sdl_status.h"
#include "stelor_client/calibration_gate.h"
#include "stelor_interface_contract/sdl_command.h"
#include "stelor_pipeline/points_pipeline.h"
#include "stelor_sdl/sdl_manager.h"

namespace quelto::stelor_client {

class ClientSdl {
 public:
  ClientSdl(bool observer_only, std::shared_ptr<CalibrationGate> gate,
            std::shared_ptr<const stelor_pipeline::SharedSensorState> sensor_state);

  // A primary client's start: commands go through `manager` until detach(),
  // replacing any earlier manager and forgetting what was applied before.
  void attach(stelor_sdl::SdlManager manager);
  // Stop: the manager and any command in flight are dropped without a result.
  void detach();

  // Sends without waiting (a PointCloud request as two steps that polls
  // advance): Pending, or why nothing was sent.
  quelto_types::SdlStatus send_sdl_orchestrated(const stelor_interface_contract::SdlCommand& command);
  // Idle with nothing in flight, Pending, or how the command ended.
  quelto_types::SdlStatus poll_sdl();
  // Sends, then polls every 10 ms until the command ends. Has no deadline of
  // its own: every command ends by the manager's timeout (a PointCloud
  // request by two); while another driver holds the manager it only sleeps.
  quelto_types::SdlStatus send_sdl_blocking(const stelor_interface_contract::SdlCommand& command);

  // For the driver that holds the manager (a calibration holding the flag,
  // or a restore begun below): send_sdl_orchestrated() and poll_sdl()
  // without the refusal. Sending fails without a manager.
  Result<quelto_types::SdlStatus> send_exclusive(const stelor_interface_contract::SdlCommand& command);
  quelto_types::SdlStatus poll_exclusive();

  // After the sensor started again: a command of the application's still in
  // flight ends (its next poll says StreamReset), and unless a calibration
  // drives the manager, the session takes it over to re-apply the command the
  // sensor last applied at this client's request, which is returned (none
  // when there is nothing to re-apply, and then nothing is taken over).
  std::optional<stelor_interface_contract::SdlCommand> begin_restore();
  // The restore is over: the application drives the manager again.
  void end_restore();

 private:
  // Another driver than the application holds the manager; the gate must be held.
  bool held_by_other_driver() const { return gate_->calibrating() || restoring_; }
  // The manager's answer to `command`, noted; the gate must be held and the manager there.
  quelto_types::SdlStatus send_held(const stelor_interface_contract::SdlCommand& command,
                                    const quelto_types::SensorStateRawV1& snapshot);
  // The manager's verdict on `snapshot`, noted, Idle without a manager; the gate must be held.
  quelto_types::SdlStatus poll_held(const quelto_types::SensorStateRawV1& snapshot);

  bool observer_only_;
  std::shared_ptr<CalibrationGate> gate_;
  std::shared_ptr<const stelor_pipeline::SharedSensorState> sensor_state_;
  std::optional<stelor_sdl::SdlManager> manager_;
  // What the command in flight requests, to remember once it applies.
  std::optional<stelor_interface_contract::SdlCommand> in_flight_;
  std::optional<stelor_interface_contract::SdlCommand> last_applied_;
  bool restoring_ = false;
  // How the application's command ended when the session ended it.
  std::optional<quelto_types::SdlStatus> unreported_;
};

}  // namespace quelto::stelor_client
