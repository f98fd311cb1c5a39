/*
 * Models the firmware's two-heartbeat handshake for SDL commands. receive parks a command, the
 * first on_heartbeat after it only sets the echoed status to MessageReadyForMCU, and the second
 * takes the command, runs verdict and writes the status into the echo. Only an applied command
 * overwrites the echoed state and settings, and the step reports whether anything past the state
 * byte differed. verdict checks parsing, then limits, then the transition table, and returns the
 * first failure.
 */
#include "stelor_sim/sdl_firmware.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include "stelor_interface_contract/sdl_limits.h"

namespace quelto::stelor_sim {
namespace {

using stelor_interface_contract::SdlLimitViolation;

// The status at byte 8 lies outside the copied range, so applying a command never overwrites the
// verdict just written.
constexpr std::size_t kSettingsBytes = 8;  // state through ramp length
constexpr std::size_t kStatusByte = 8;

bool transition_allowed(SdlState from, SdlState to) {
  const auto allowed = [to](std::initializer_list<SdlState> targets) {
    return std::ranges::find(targets, to) != targets.end();
  };
  switch (from) {
    case SdlState::Standby: return allowed({SdlState::Standby, SdlState::WarmUp, SdlState::CoolDown});
    case SdlState::WarmUp: return allowed({SdlState::WarmUp, SdlState::Idle, SdlState::Standby});
    case SdlState::Idle: return allowed({SdlState::Idle, SdlState::PointCloud, SdlState::Standby, SdlState::CoolDown});
    case SdlState::PointCloud: return allowed({SdlState::PointCloud, SdlState::Idle});
    case SdlState::CoolDown: return allowed({SdlState::CoolDown, SdlState::Standby});
    // Any state without a case here allows no transition at all.
    default: return false;
  }
}

}  // namespace

SdlFirmware::SdlFirmware(SdlState initial_state, const SdlCommand& initial_settings) : echo_(initial_settings) {
  echo_.bytes[0] = static_cast<std::uint8_t>(initial_state);
  // Until a command is taken up, the echo reports the after-reset status.
  echo_.bytes[kStatusByte] = static_cast<std::uint8_t>(SdlMsgStatus::UnknownStateInitialStateAfterReset);
}

SdlMsgStatus SdlFirmware::verdict(SdlState current, const SdlCommand& command) {
  const auto requested = command.req_state();
  // A command needs a state byte req_state can parse and the status MessageReadyForMCU; failing
  // either is a parsing error before any limit is checked.
  if (!requested || command.msg_status_byte() != static_cast<std::uint8_t>(SdlMsgStatus::MessageReadyForMCU)) {
    return SdlMsgStatus::OtherSDLParsingError;
  }
  switch (first_sdl_limit_violation(command)) {
    case SdlLimitViolation::None: break;
    case SdlLimitViolation::CentreWhileSwept:
    case SdlLimitViolation::CentreInLinescan:
    // Centre and FOV-cap violations share one status; every other limit violation is an invalid
    // parameter.
    case SdlLimitViolation::HfovAboveCap: return SdlMsgStatus::BadFOVCenterCombo;
    default: return SdlMsgStatus::InvalidParameterSupplied;
  }
  if (!transition_allowed(current, *requested)) return SdlMsgStatus::InvalidStateTransitionRequested;
  return SdlMsgStatus::SDLSuccessfullyApplied;
}

void SdlFirmware::receive(const SdlCommand& command) {
  // A newer command replaces any undecided one and restarts its two-heartbeat wait.
  pending_ = command;
  announced_ = false;
}

SdlStep SdlFirmware::on_heartbeat() {
  if (!pending_) return {};
  if (!announced_) {
    announced_ = true;
    echo_.bytes[kStatusByte] = static_cast<std::uint8_t>(SdlMsgStatus::MessageReadyForMCU);
    return {};
  }
  const SdlCommand command = *pending_;
  pending_.reset();
  const SdlMsgStatus status = verdict(state(), command);
  echo_.bytes[kStatusByte] = static_cast<std::uint8_t>(status);
  // A rejection leaves state and settings as they were; only the status byte changed.
  if (status != SdlMsgStatus::SDLSuccessfullyApplied) return {.decided = true};
  SdlStep step{.decided = true, .applied = true};
  // Starting at byte 1 leaves out the state, so a pure state change such as Idle to PointCloud is
  // not a scan change.
  step.scan_changed = std::memcmp(echo_.bytes.data() + 1, command.bytes.data() + 1, kSettingsBytes - 1) != 0;
  std::memcpy(echo_.bytes.data(), command.bytes.data(), kSettingsBytes);
  return step;
}

}  // namespace quelto::stelor_sim
