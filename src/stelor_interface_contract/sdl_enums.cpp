/*
 * Turns raw wire bytes into the SDL enumerations and names their values. The state table has 16
 * entries and serves twice: its size bounds sdl_state_from_byte and its order gives the state
 * names, so the two cannot disagree. The other conversions follow the gaps in their enumerations:
 * ramp length accepts 0..2, message status accepts 0..8, 14 and 15, and the frame-start toggle
 * never fails because every byte other than 1 reads as CW.
 */
#include "stelor_interface_contract/sdl_enums.h"

#include <array>

namespace quelto::stelor_interface_contract {
namespace {

// Indexed by the state's numeric value, so entry n must name the SdlState whose value is n.
constexpr std::array<std::string_view, 16> kStateNames = {
    "Unknown",     "ErrorFault",  "Boot",        "Initialization",   "Standby",  "WarmUp",
    "Idle",        "PointCloud",  "CoolDown",    "DebugCalibration", "Reserved", "ReservedV11",
    "ReservedV12", "ReservedV13", "ReservedV14", "FirmwareUpdate",
};

}  // namespace

std::optional<SdlState> sdl_state_from_byte(std::uint8_t byte) {
  // For example, 15 gives FirmwareUpdate and 16 gives none.
  if (byte >= kStateNames.size()) return std::nullopt;
  return static_cast<SdlState>(byte);
}

// Relies on Standby (4) to CoolDown (8) being contiguous, so a value inserted between them would
// join the requestable set.
bool is_host_requestable(SdlState state) { return state >= SdlState::Standby && state <= SdlState::CoolDown; }

std::optional<SdlRampLength> sdl_ramp_length_from_byte(std::uint8_t byte) {
  if (byte > 2) return std::nullopt;
  return static_cast<SdlRampLength>(byte);
}

std::optional<SdlMsgStatus> sdl_msg_status_from_byte(std::uint8_t byte) {
  // Bytes 9..13 fall into the gap between UnableToCalibrate (8) and OtherSDLParsingError (14), so
  // they return none.
  if (byte <= 8 || byte == 14 || byte == 15) return static_cast<SdlMsgStatus>(byte);
  return std::nullopt;
}

DspFrameStartToggle frame_start_toggle_from_byte(std::uint8_t byte) {
  return byte == 1 ? DspFrameStartToggle::CCW : DspFrameStartToggle::CW;
}

// The 0x0F mask keeps the index inside the 16-entry table even for a value outside the
// enumeration; for example, a cast 23 reads entry 7, "PointCloud".
std::string_view name(SdlState state) { return kStateNames[static_cast<std::uint8_t>(state) & 0x0F]; }

std::string_view name(SdlRampLength length) {
  switch (length) {
    case SdlRampLength::V8_192us: return "V8_192us";
    case SdlRampLength::V16_384us: return "V16_384us";
    // Unknown shares the fallback return with any value outside the enumeration.
    case SdlRampLength::Unknown: break;
  }
  return "Unknown";
}

std::string_view name(SdlMsgStatus status) {
  switch (status) {
    case SdlMsgStatus::UnknownStateInitialStateAfterReset: return "UnknownStateInitialStateAfterReset";
    case SdlMsgStatus::MessageReadyForMCU: return "MessageReadyForMCU";
    case SdlMsgStatus::ValidSDLMessageParsed: return "ValidSDLMessageParsed";
    case SdlMsgStatus::SDLSuccessfullyApplied: return "SDLSuccessfullyApplied";
    case SdlMsgStatus::BadFOVCenterCombo: return "BadFOVCenterCombo";
    case SdlMsgStatus::InvalidParameterSupplied: return "InvalidParameterSupplied";
    case SdlMsgStatus::InvalidStateTransitionRequested: return "InvalidStateTransitionRequested";
    case SdlMsgStatus::MissingCalibration: return "MissingCalibration";
    case SdlMsgStatus::UnableToCalibrate: return "UnableToCalibrate";
    case SdlMsgStatus::OtherSDLParsingError: return "OtherSDLParsingError";
    case SdlMsgStatus::OtherSDLApplicationError: return "OtherSDLApplicationError";
  }
  // A value outside the enumeration reads as the reset state's name.
  return "UnknownStateInitialStateAfterReset";
}

std::string_view name(DspFrameStartToggle toggle) { return toggle == DspFrameStartToggle::CCW ? "CCW" : "CW"; }

std::string_view display_text(SdlRampLength length) {
  switch (length) {
    case SdlRampLength::V8_192us: return "8.192 μs";
    case SdlRampLength::V16_384us: return "16.384 μs";
    case SdlRampLength::Unknown: break;
  }
  return "Unknown";
}

}  // namespace quelto::stelor_interface_contract
