#pragma once
// The host's check of an SDL command against the scan settings the firmware
// supports, before anything is sent: ramp length 16.384 us, a bandwidth of
// 2, 4, 6, 8 or 9 GHz, a zero FOV centre, and either a swept FOV within the
// frame-rate dependent cap at 1..20 fps or a static line. The request state
// and status bytes are not judged here. Pure; callable from any thread.

#include <optional>

#include "quelto_types/sdl_status.h"
#include "stelor_interface_contract/sdl_command.h"

namespace quelto::stelor_sdl {

// None when the command may be sent; otherwise the status to report
// (InvalidParameter or FovFpsError), after one warning naming the first rule
// the command breaks.
std::optional<quelto_types::SdlStatus> validate_sdl_command(const stelor_interface_contract::SdlCommand& command);

}  // namespace quelto::stelor_sdl
