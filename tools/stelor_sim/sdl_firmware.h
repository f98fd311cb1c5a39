#pragma once
// SdlFirmware: the sensor firmware's side of SDL commands. A command is taken
// up at the next heartbeat (status MessageReadyForMCU) and decided one
// heartbeat later: applied (status SDLSuccessfullyApplied, the heartbeat
// echoing the new settings) or rejected with the firmware's reason, the
// running settings unchanged. A newer command replaces one not yet decided.
//
// Verdicts, first match wins:
//   OtherSDLParsingError (14)       state byte above 15, or a status byte other than 1
//   InvalidParameterSupplied (5)    ramp length, bandwidth, frame rate, or a static line
//                                   without its 170 sentinel
//   BadFOVCenterCombo (4)           a non-zero centre, or an hfov above the cap at the rate
//   InvalidStateTransitionRequested (6)  a transition not in this table:
//       from Standby:    Standby, WarmUp, CoolDown
//       from WarmUp:     WarmUp, Idle, Standby
//       from Idle:       Idle, PointCloud, Standby, CoolDown
//       from PointCloud: PointCloud, Idle
//       from CoolDown:   CoolDown, Standby
//   (no state may be requested from any other state)
// Used by the sensor's one thread only.

#include <cstdint>
#include <optional>

#include "stelor_interface_contract/sdl_command.h"
#include "stelor_interface_contract/sdl_enums.h"

namespace quelto::stelor_sim {

using stelor_interface_contract::SdlCommand;
using stelor_interface_contract::SdlMsgStatus;
using stelor_interface_contract::SdlState;

// What a heartbeat step did to the running configuration.
struct SdlStep {
  bool decided = false;  // a command was applied or rejected
  bool applied = false;
  bool scan_changed = false;  // frame rate, FOV, centre, bandwidth or ramp length
};

class SdlFirmware {
 public:
  SdlFirmware(SdlState initial_state, const SdlCommand& initial_settings);

  // A command packet arrived.
  void receive(const SdlCommand& command);
  // Advances the command in hand by one heartbeat; call as each heartbeat is made.
  SdlStep on_heartbeat();

  // The SDL block a heartbeat echoes: the current state in byte 0, the
  // settings, and the status of the last command in byte 8.
  const SdlCommand& echo() const { return echo_; }
  SdlState state() const { return static_cast<SdlState>(echo_.req_state_byte()); }
  bool streaming() const { return state() == SdlState::PointCloud; }

  // The firmware's verdict on `command` in `current` state.
  static SdlMsgStatus verdict(SdlState current, const SdlCommand& command);

 private:
  SdlCommand echo_;
  std::optional<SdlCommand> pending_;
  bool announced_ = false;  // the pending command was reported as ready
};

}  // namespace quelto::stelor_sim
