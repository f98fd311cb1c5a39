#pragma once
// Building an SDL command from the C interface's SdlCommandFfi record, with
// the C interface's failure statuses.

#include <expected>

#include "quelto.h"
#include "quelto_types/sdl_status.h"
#include "stelor_interface_contract/sdl_command.h"

namespace quelto::quelto_types {

// InvalidParameter for a state byte of 16 or more, InvalidStateTransition for
// a state the host cannot request, CommandBuildFailed when configure() refuses
// the record's values. The ramp length is always 16.384 us.
std::expected<stelor_interface_contract::SdlCommand, SdlStatus> build_sdl_command(const SdlCommandFfi& record);

}  // namespace quelto::quelto_types
