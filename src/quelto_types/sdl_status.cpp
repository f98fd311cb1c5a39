/*
 * Maps SdlStatus values to their identifier names and user-facing texts, and maps heartbeat wire
 * status bytes to SdlStatus. name() and display_text() both look up one shared table by the
 * enumerator's number. from_msg_status is the only path from wire codes into the enumeration,
 * because the wire codes and the enum numbers do not line up.
 */
#include "quelto_types/sdl_status.h"

#include <array>

namespace quelto::quelto_types {
namespace {

struct StatusTexts {
  std::string_view name;
  std::string_view display;
};

// Entries are indexed by the SdlStatus number, so their order must match the enumeration from 0 to
// 20; inserting an enumerator without a matching entry at the same position shifts every later
// text.
constexpr std::array<StatusTexts, 21> kTexts = {{
    {"Unknown", "Unknown"},
    {"Idle", "Idle"},
    {"Pending", "Sending..."},
    {"Applied", "Applied"},
    {"BadFovCenterCombo", "Rejected — bad FOV/center combination"},
    {"InvalidParameter", "Rejected — invalid parameter"},
    {"InvalidStateTransition", "Rejected — invalid state transition"},
    {"MissingCalibration", "Rejected — missing calibration"},
    {"UnableToCalibrate", "Rejected — unable to calibrate"},
    {"ParseError", "Rejected — SDL parse error"},
    {"ApplicationError", "Rejected — SDL application error"},
    {"FovFpsError", "FOV/FPS combination out of range"},
    {"CommandBuildFailed", "Failed — could not build command"},
    {"PreviousCommandPending", "Busy — previous command still pending confirmation"},
    {"SendFailed", "Send failed — check logs"},
    {"Timeout", "Timed out — no heartbeat response"},
    {"MaxRetriesExceeded", "Failed — could not confirm after max retries"},
    {"StreamReset", "Stream reset — confirmation invalidated"},
    {"MessageReadyForMcu", "Ready — message queued for MCU"},
    {"ValidMessageParsed", "Not applied — valid message, requested change not applied"},
    {"ObserverOnly", "Unavailable — client is in observer-only mode"},
}};

// An out-of-range number falls back to entry 0, so it reads as "Unknown" rather than indexing past
// the table.
const StatusTexts& texts_of(SdlStatus status) {
  const auto index = static_cast<std::size_t>(status);
  return kTexts[index < kTexts.size() ? index : 0];
}

}  // namespace

// Wire codes 0 and 9 to 13 are not listed and fall to Unknown. Wire 14 and 15 become ParseError
// and ApplicationError, which are 9 and 10 in the enumeration.
SdlStatus from_msg_status(std::uint8_t msg_status) {
  switch (msg_status) {
    case 1: return SdlStatus::MessageReadyForMcu;
    case 2: return SdlStatus::ValidMessageParsed;
    case 3: return SdlStatus::Applied;
    case 4: return SdlStatus::BadFovCenterCombo;
    case 5: return SdlStatus::InvalidParameter;
    case 6: return SdlStatus::InvalidStateTransition;
    case 7: return SdlStatus::MissingCalibration;
    case 8: return SdlStatus::UnableToCalibrate;
    case 14: return SdlStatus::ParseError;
    case 15: return SdlStatus::ApplicationError;
    default: return SdlStatus::Unknown;
  }
}

std::string_view name(SdlStatus status) { return texts_of(status).name; }
std::string_view display_text(SdlStatus status) { return texts_of(status).display; }

}  // namespace quelto::quelto_types
