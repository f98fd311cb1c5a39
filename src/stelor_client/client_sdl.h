#pragma once
// ClientSdl: a client's SDL operations, as the Python and C surfaces and the
// background-noise calibration call them. It holds the client's SDL manager
// while a primary client is started, and reads the client's latest sensor
// snapshot at every call. While a calibration holds the calibration flag it
// drives its own commands through the same manager, so the application's
// sends are refused and its polls report Pending without polling.
//
// Any thread: every use of the manager holds the client's calibration gate,
// which also makes the flag's check and the send one step.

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
  // replacing any earlier manager.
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
  // request by two); while a calibration holds the lock it only sleeps.
  quelto_types::SdlStatus send_sdl_blocking(const stelor_interface_contract::SdlCommand& command);

  // For the calibration that holds the flag: send_sdl_orchestrated() and
  // poll_sdl() without the flag's refusal. Sending fails without a manager.
  Result<quelto_types::SdlStatus> send_for_calibration(const stelor_interface_contract::SdlCommand& command);
  quelto_types::SdlStatus poll_for_calibration();

 private:
  // The manager's verdict on `snapshot`, Idle without a manager; the gate must be held.
  quelto_types::SdlStatus poll_held(const quelto_types::SensorStateRawV1& snapshot);

  bool observer_only_;
  std::shared_ptr<CalibrationGate> gate_;
  std::shared_ptr<const stelor_pipeline::SharedSensorState> sensor_state_;
  std::optional<stelor_sdl::SdlManager> manager_;
};

}  // namespace quelto::stelor_client
