#pragma once
// SdlStatus: the outcome of an SDL command as the library reports it. The
// numbers are contiguous, visible to Python and C, and unrelated to the wire
// msg_status codes (from_msg_status maps those).

#include <cstdint>
#include <string_view>

namespace quelto::quelto_types {

enum class SdlStatus : std::uint8_t {
  Unknown = 0,
  Idle = 1,
  Pending = 2,
  Applied = 3,
  BadFovCenterCombo = 4,
  InvalidParameter = 5,
  InvalidStateTransition = 6,
  MissingCalibration = 7,
  UnableToCalibrate = 8,
  ParseError = 9,
  ApplicationError = 10,
  FovFpsError = 11,
  CommandBuildFailed = 12,
  PreviousCommandPending = 13,
  SendFailed = 14,
  Timeout = 15,
  MaxRetriesExceeded = 16,
  StreamReset = 17,
  MessageReadyForMcu = 18,
  ValidMessageParsed = 19,
  ObserverOnly = 20,
};

// The wire status byte of a heartbeat's SDL block as an SdlStatus; bytes the
// firmware does not define read as Unknown.
SdlStatus from_msg_status(std::uint8_t msg_status);

// "Applied". Precondition: a member of the enumeration.
std::string_view name(SdlStatus status);
// The user-facing text: "Rejected — invalid parameter".
std::string_view display_text(SdlStatus status);

}  // namespace quelto::quelto_types
