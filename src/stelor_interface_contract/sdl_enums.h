#pragma once
// The enumerations of the SDL interface: the sensor's operating state, the
// ramp length, the wire status byte of an SDL message, and the mirror sweep
// direction at frame start. Each has its value names; conversions from a byte
// say when the byte is no value of the enumeration.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelto::stelor_interface_contract {

enum class SdlState : std::uint8_t {
  Unknown = 0,
  ErrorFault = 1,
  Boot = 2,
  Initialization = 3,
  Standby = 4,
  WarmUp = 5,
  Idle = 6,
  PointCloud = 7,
  CoolDown = 8,
  DebugCalibration = 9,
  Reserved = 10,
  ReservedV11 = 11,
  ReservedV12 = 12,
  ReservedV13 = 13,
  ReservedV14 = 14,
  FirmwareUpdate = 15,
};

enum class SdlRampLength : std::uint8_t { Unknown = 0, V8_192us = 1, V16_384us = 2 };

enum class SdlMsgStatus : std::uint8_t {
  UnknownStateInitialStateAfterReset = 0,
  MessageReadyForMCU = 1,
  ValidSDLMessageParsed = 2,
  SDLSuccessfullyApplied = 3,
  BadFOVCenterCombo = 4,
  InvalidParameterSupplied = 5,
  InvalidStateTransitionRequested = 6,
  MissingCalibration = 7,
  UnableToCalibrate = 8,
  OtherSDLParsingError = 14,
  OtherSDLApplicationError = 15,
};

enum class DspFrameStartToggle : std::uint8_t { CW = 0, CCW = 1 };

// None for bytes 16..255.
std::optional<SdlState> sdl_state_from_byte(std::uint8_t byte);
// Standby, WarmUp, Idle, PointCloud and CoolDown: the states a host may request.
bool is_host_requestable(SdlState state);
// None for bytes 3..255.
std::optional<SdlRampLength> sdl_ramp_length_from_byte(std::uint8_t byte);
// None for bytes 9..13 and 16..255.
std::optional<SdlMsgStatus> sdl_msg_status_from_byte(std::uint8_t byte);
// Every byte but 1 reads as CW.
DspFrameStartToggle frame_start_toggle_from_byte(std::uint8_t byte);

// Value names ("PointCloud", "V16_384us", "MessageReadyForMCU", "CCW").
// Precondition: the value is one of the enumeration's members.
std::string_view name(SdlState state);
std::string_view name(SdlRampLength length);
std::string_view name(SdlMsgStatus status);
std::string_view name(DspFrameStartToggle toggle);

// "Unknown", "8.192 μs", "16.384 μs".
std::string_view display_text(SdlRampLength length);

}  // namespace quelto::stelor_interface_contract
